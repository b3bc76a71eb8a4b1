#include "backfill/cost_model.h"

#include <charconv>

#include "l10n/l10n.h"
#include "s3/stack.h"

namespace backfill {
namespace {

constexpr const char* kMemoryOutput = "FunctionMemorySize";
constexpr const char* kArchitectureOutput = "FunctionArchitecture";
constexpr const char* kCannotRead = "cannot read the stack %s: %s";
constexpr const char* kNoSizing =
    "stack %s has no outputs FunctionMemorySize and FunctionArchitecture: deploy the current template";
constexpr const char* kBadMemory = "stack %s gives FunctionMemorySize %s, not a number of megabytes";
constexpr const char* kNoPrice = "no known price for architecture %s: give --price-per-gb-second";

const l10n::Registrar kJapanese{
    "ja",
    {
        {kCannotRead, "スタック %s を読み込めません: %s"},
        {kNoSizing,
         "スタック %s に出力 FunctionMemorySize と FunctionArchitecture がありません: "
         "現在のテンプレートをデプロイしてくだ"
         "さい"},
        {kBadMemory, "スタック %s の FunctionMemorySize %s はメガバイト数ではありません"},
        {kNoPrice, "アーキテクチャ %s の料金が分かりません: --price-per-gb-second を指定してください"},
    },
};

std::expected<CostModel, std::string> priced(CostModel model, std::optional<double> price) {
  if (!price) price = lambdaPricePerGbSecond(model.architecture);
  if (!price) return std::unexpected(l10n::F(kNoPrice, model.architecture));
  model.pricePerGbSecond = *price;
  return model;
}

}  // namespace

CostModel templateCostModel(std::optional<double> price) {
  CostModel model{templateMemoryMb(), templateArchitecture(), 0, {}};
  // The template's architecture always has a published price.
  return priced(model, price).value_or(model);
}

std::expected<CostModel, std::string> stackCostModel(const std::string& stackName, const s3::Config& config,
                                                     const s3::EnvLookup& env, std::optional<double> price) {
  const auto stack = s3::stack::DescribeStack(config, s3::stack::stackEndpoint(env, config.region), stackName);
  if (!stack) return std::unexpected(l10n::F(kCannotRead, stackName, stack.error().text()));
  const s3::stack::Outputs* outputs = &stack->outputs;
  const auto memory = outputs->find(kMemoryOutput);
  const auto architecture = outputs->find(kArchitectureOutput);
  if (memory == outputs->end() || architecture == outputs->end()) {
    return std::unexpected(l10n::F(kNoSizing, stackName));
  }
  unsigned megabytes = 0;
  const std::string& text = memory->second;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), megabytes);
  if (error != std::errc{} || end != text.data() + text.size() || megabytes == 0) {
    return std::unexpected(l10n::F(kBadMemory, stackName, text));
  }
  return priced(CostModel{static_cast<double>(megabytes), architecture->second, 0, stackName}, price);
}

}  // namespace backfill
