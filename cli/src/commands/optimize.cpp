#include "cli/optimize.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iostream>
#include <memory>
#include <thread>

#include "backfill/worker_pool.h"
#include "cli/s3.h"
#include "discover.h"
#include "function/memory_limit.h"
#include "l10n/l10n.h"
#include "process.h"
#include "quillmark6/quillmark.h"
#include "report.h"
#include "value_readers.h"
#include "texts.h"

namespace quillmark6::cli {
namespace {

std::string lower(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// "--quality" and the per-format levels: low, medium, high or lossless in any case.
ValueReader levelInto(std::string& target) {
  return [&target](const std::string& value) -> std::optional<UsageError> {
    const std::string level = lower(value);
    if (level != "low" && level != "medium" && level != "high" && level != "lossless") {
      return UsageError{invalidQualityText(value)};
    }
    target = level;
    return std::nullopt;
  };
}

quillmark6::Config engineConfig(const Options& options) {
  quillmark6::Config config;
  config.Quality = options.quality;
  config.JPEGQuality = options.jpegQuality;
  config.PNGQuality = options.pngQuality;
  config.MinSize = options.minSize;
  config.MaxSize = options.maxSize;
  if (options.memoryLimit) {
    config.MemoryAvailable = [limit = *options.memoryLimit] { return pipeline::memoryAvailableWithin(limit); };
    config.MemoryAvailableFrom = quillmark6::MemorySource::GivenLimit;
  }
  return config;
}

std::vector<FileResult> runJobs(const std::vector<Job>& jobs, const Options& options) {
  std::vector<FileResult> results(jobs.size());
  const unsigned workers = options.jobs != 0 ? options.jobs : std::max(1U, std::thread::hardware_concurrency());
  Progress progress(stderr, ::isatty(STDERR_FILENO) == 1, jobs.size());
  backfill::forEachItem(jobs.size(), workers, [&]() -> backfill::ItemWork {
    // One engine per worker: an engine runs one file at a time.
    std::shared_ptr<quillmark6::Quillmark> engine = quillmark6::NewQuillmark(engineConfig(options));
    return [&, engine](std::size_t i) {
      results[i] = processJob(*engine, jobs[i], options.dryRun);
      progress.finished(results[i]);
    };
  });
  progress.close();
  return results;
}

}  // namespace

std::expected<Options, UsageError> parseOptions(const std::vector<std::string>& args) {
  Options options;
  std::vector<std::string> words;  // the command, then the paths
  CommandLine line;
  line.flag("-h,--help", options.help);
  line.flag("-v,--version", options.version);
  line.flag("-n,--dry-run", options.dryRun);
  line.value("--quality", levelInto(options.quality));
  line.value("--jpeg-quality", levelInto(options.jpegQuality));
  line.value("--png-quality", levelInto(options.pngQuality));
  line.value("--min-size", sizeInto("--min-size", options.minSize));
  line.value("--max-size", sizeInto("--max-size", options.maxSize));
  line.value("--memory-limit", memoryLimitInto("--memory-limit", options.memoryLimit));
  line.value("--jobs", jobsInto(options.jobs));
  line.value("--output", [&](const std::string& value) -> std::optional<UsageError> {
    if (value.empty()) return UsageError{l10n::F(kMissingValue, "--output")};
    options.outputDir = value;
    return std::nullopt;
  });
  line.words(words);
  if (auto parsed = line.parse(args); !parsed) return std::unexpected(parsed.error());

  if (!words.empty() && words.front() != "optimize") {
    return std::unexpected(UsageError{l10n::F(kUnknownCommand, words.front())});
  }
  if (options.help || options.version) return options;
  if (words.empty()) return std::unexpected(UsageError{l10n::T(kMissingCommand)});
  options.paths.assign(words.begin() + 1, words.end());
  if (options.paths.empty()) return std::unexpected(UsageError{l10n::T(kMissingPaths)});
  if (options.outputDir && options.dryRun) return std::unexpected(UsageError{l10n::T(kOutputAndDryRun)});
  return options;
}

int runOptimize(const std::vector<std::string>& args) {
  auto parsed = parseOptions(args);
  if (!parsed) {
    std::cerr << errorPrefixText(parsed.error().message) << "\n" << l10n::T(kTryHelp) << "\n";
    return 2;
  }
  const Options& options = *parsed;
  if (options.help) {
    std::cout << l10n::T(kHelp);
    std::cout << "\n" << s3HelpHint();
    return 0;
  }
  if (options.version) {
    std::cout << "quillmark6 " << QM6_VERSION << "\n";
    return 0;
  }
  std::optional<std::filesystem::path> outputDir;
  if (options.outputDir) outputDir = std::filesystem::path(*options.outputDir);
  const std::vector<Job> jobs = discoverJobs(options.paths, outputDir);
  if (jobs.empty()) {
    std::cout << l10n::T(kNoFiles) << "\n";
    return 0;
  }
  const std::vector<FileResult> results = runJobs(jobs, options);
  printSummary(std::cout, results, options.dryRun);
  return summarize(results).failed == 0 ? 0 : 1;
}

}  // namespace quillmark6::cli
