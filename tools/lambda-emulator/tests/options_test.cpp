#include "options.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>

namespace {

using emulator::parseOptions;

TEST(EmulatorOptions, CommandLines) {
  auto defaults = parseOptions({"./function"});
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->port, 9000);
  EXPECT_EQ(defaults->runtimePort, 0);
  EXPECT_EQ(defaults->timeout, std::chrono::seconds(300));
  EXPECT_EQ(defaults->command, std::vector<std::string>{"./function"});

  auto full = parseOptions({"--port", "9100", "--runtime-port", "9101", "--timeout", "2.5", "--env", "A=1", "--env",
                            "B", "--clean-env", "--", "/bin/f", "--arch"});
  ASSERT_TRUE(full);
  EXPECT_EQ(full->port, 9100);
  EXPECT_EQ(full->runtimePort, 9101);
  EXPECT_EQ(full->timeout, std::chrono::milliseconds(2500));
  EXPECT_TRUE(full->cleanEnvironment);
  EXPECT_EQ(full->environment, (std::vector<std::string>{"A=1", "B"}));
  EXPECT_EQ(full->command, (std::vector<std::string>{"/bin/f", "--arch"}));

  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{{},
                                                                                   {"--port"},
                                                                                   {"--port", "70000", "f"},
                                                                                   {"--port", "0", "f"},
                                                                                   {"--timeout", "0", "f"},
                                                                                   {"--timeout", "x", "f"},
                                                                                   {"--env", "=v", "f"},
                                                                                   {"--bogus", "f"},
                                                                                   {"--clean-env"}}) {
    EXPECT_FALSE(parseOptions(bad)) << (bad.empty() ? "(nothing)" : bad[0]);
  }
  EXPECT_EQ(parseOptions({"--help"}).error(), "help");
}

TEST(EmulatorOptions, FunctionEnvironment) {
  setenv("QM6_EMU_PASSED", "from-us", 1);
  const char* inherited[] = {"HOME=/root", "AWS_LAMBDA_RUNTIME_API=elsewhere:1", "AWS_LAMBDA_FUNCTION_NAME=img",
                             nullptr};
  const auto has = [](const std::vector<std::string>& env, const std::string& entry) {
    return std::find(env.begin(), env.end(), entry) != env.end();
  };

  auto options = *parseOptions({"--env", "QM6_EMU_PASSED", "--env", "X=1=2", "f"});
  auto env = emulator::functionEnvironment(options, inherited, 4242);
  EXPECT_TRUE(has(env, "HOME=/root"));
  EXPECT_TRUE(has(env, "QM6_EMU_PASSED=from-us"));
  EXPECT_TRUE(has(env, "X=1=2"));
  EXPECT_TRUE(has(env, "AWS_LAMBDA_RUNTIME_API=127.0.0.1:4242"));  // always ours
  EXPECT_FALSE(has(env, "AWS_LAMBDA_RUNTIME_API=elsewhere:1"));
  EXPECT_TRUE(has(env, "AWS_LAMBDA_FUNCTION_NAME=img"));

  options.cleanEnvironment = true;
  env = emulator::functionEnvironment(options, inherited, 4242);
  EXPECT_FALSE(has(env, "HOME=/root"));
  EXPECT_TRUE(has(env, "QM6_EMU_PASSED=from-us"));
  EXPECT_TRUE(has(env, "AWS_LAMBDA_FUNCTION_NAME=function"));
  EXPECT_TRUE(has(env, "LANG=en_US.UTF-8"));
}

}  // namespace
