// Where a Batch Operations manifest's size limits come from, and what an unusable value gives.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "backfill/size_limits.h"

namespace backfill {
namespace {

// Reads the two size limits either from environment variables or from a stack's parameters and
// checks the numbers together with the sentence that explains them. The sentence matters because a
// default and an explicit value can be the same number. Both readers fall back to 5120 and 3145728
// bytes, each limit on its own, so one bad value does not disturb the other.
TEST(SizeLimits, FromTheEnvironmentAsTheFunctionReadsIt) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string described;
  };
  // Suffixes count in thousands, so 20MB is 20000000. An empty value reads as plain default, while
  // an unusable one is quoted in the description.
  const Case cases[] = {
      {{}, "MIN_SIZE 5120 (default), MAX_SIZE 3145728 (default)"},
      {{{"MIN_SIZE", "10k"}, {"MAX_SIZE", "20MB"}}, "MIN_SIZE 10000 (MIN_SIZE=10k), MAX_SIZE 20000000 (MAX_SIZE=20MB)"},
      {{{"MIN_SIZE", ""}, {"MAX_SIZE", "lots"}},
       "MIN_SIZE 5120 (default), MAX_SIZE 3145728 (MAX_SIZE=lots is not a size: default)"},
  };
  for (const auto& c : cases) {
    const auto limits = sizeLimitsFromEnvironment([&](const std::string& name) -> std::optional<std::string> {
      const auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    });
    EXPECT_EQ(limits.describe(), c.described);
  }
}

TEST(SizeLimits, FromTheStacksParameters) {
  struct Case {
    s3::stack::Parameters parameters;
    std::int64_t min;
    std::int64_t max;
    std::string described;
  };
  // Unrelated parameters such as BucketName are passed over. A negative size is refused, and 1.5
  // GiB gives 1500000000: the binary spelling is still read in powers of a thousand.
  const Case cases[] = {
      {{{"MinSize", "5120"}, {"MaxSize", "20MB"}, {"BucketName", "photos"}},
       5120,
       20000000,
       "MIN_SIZE 5120 (stack qm6, MinSize=5120), MAX_SIZE 20000000 (stack qm6, MaxSize=20MB)"},
      {{},
       5120,
       3145728,
       "MIN_SIZE 5120 (stack qm6 has no MinSize: default), MAX_SIZE 3145728 (stack qm6 has no "
       "MaxSize: default)"},
      {{{"MinSize", "-1"}, {"MaxSize", "1.5 GiB"}},
       5120,
       1500000000,
       "MIN_SIZE 5120 (stack qm6, MinSize=-1 is not a size: default), MAX_SIZE 1500000000 (stack qm6, "
       "MaxSize=1.5 GiB)"},
  };
  for (const auto& c : cases) {
    // The stack's name serves the description; the limits come from the parameters alone.
    const auto limits = sizeLimitsFromStack("qm6", c.parameters);
    pipeline::QuillmarkSetting setting;
    // Starts from a fresh setting, so the two numbers checked next show what applyTo hands on to
    // the pipeline.
    limits.applyTo(setting);
    EXPECT_EQ(setting.MinSize, c.min);
    EXPECT_EQ(setting.MaxSize, c.max);
    EXPECT_EQ(limits.describe(), c.described);
  }
}

}  // namespace
}  // namespace backfill
