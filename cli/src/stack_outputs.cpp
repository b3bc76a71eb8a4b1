/*
 * Settles which role a Batch Operations job gets, asking the named stack only when no role was
 * given, and turns either way of failing into a translated message.
 */
#include "stack_outputs.h"

#include "l10n/l10n.h"
#include "s3/stack.h"

namespace quillmark6::cli {
namespace {

constexpr const char* kRoleOutput = "BatchOperationsRoleArn";
constexpr const char* kStackCannotRead = "cannot read the stack %s: %s";
constexpr const char* kStackNoRole =
    "stack %s has no output BatchOperationsRoleArn: deploy the current template or give --role-arn";

const l10n::Registrar kJapanese{
    "ja",
    {
        {kStackCannotRead, "スタック %s を読み込めません: %s"},
        {kStackNoRole,
         "スタック %s に出力 BatchOperationsRoleArn がありません: 現在のテンプレートをデプロイするか "
         "--role-arn を指定してください"},
    },
};

}  // namespace

std::expected<std::string, std::string> jobRoleArn(const std::string& roleArn, const std::string& stackName,
                                                   const s3::Config& config, const s3::EnvLookup& env) {
  // A given role wins without any request; with neither value this returns the empty `roleArn`,
  // which is not an error here.
  if (!roleArn.empty() || stackName.empty()) return roleArn;
  const auto outputs = s3::stack::DescribeStackOutputs(config, s3::stack::stackEndpoint(env, config.region), stackName);
  if (!outputs) return std::unexpected(l10n::F(kStackCannotRead, stackName, outputs.error().text()));
  const auto role = outputs->find(kRoleOutput);
  // An output that exists but is empty counts as missing, so a lookup ends in a non-empty role or
  // an error.
  if (role == outputs->end() || role->second.empty()) return std::unexpected(l10n::F(kStackNoRole, stackName));
  return role->second;
}

}  // namespace quillmark6::cli
