// quillmark6: the local front of the engine. Optimises JPEG and PNG files in place, into another
// folder, or as a dry run, several at a time, and prints a summary.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "backfill/worker_pool.h"
#include "discover.h"
#include "function/memory_limit.h"
#include "l10n/l10n.h"
#include "options.h"
#include "process.h"
#include "quillmark6/quillmark.h"
#include "report.h"
#include "s3_command.h"
#include "texts.h"

namespace {

using namespace quillmark6::cli;

// Turns the parsed command line into the engine's own settings. The memory check is installed only
// when a limit was given. The lambda copies the number, so it does not depend on options still
// being alive when the engine asks.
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
  // Sized up front so that each worker writes to the slot of its own index: no push_back can move
  // the vector under another worker, and the results keep the order of the jobs.
  std::vector<FileResult> results(jobs.size());
  // hardware_concurrency may return 0 when the count is unknown; max turns that into one worker.
  const unsigned workers = options.jobs != 0 ? options.jobs : std::max(1U, std::thread::hardware_concurrency());
  Progress progress(stderr, ::isatty(STDERR_FILENO) == 1, jobs.size());
  backfill::forEachItem(jobs.size(), workers, [&]() -> backfill::ItemWork {
    // One engine per worker: an engine runs one file at a time.
    std::shared_ptr<quillmark6::Quillmark> engine = quillmark6::NewQuillmark(engineConfig(options));
    // The engine pointer is captured by value because the local one goes away as soon as this
    // factory returns. The other captures refer to the frame of runJobs, so the work has to be
    // over before it returns.
    return [&, engine](std::size_t i) {
      results[i] = processJob(*engine, jobs[i], options.dryRun);
      progress.finished(results[i]);
    };
  });
  progress.close();
  return results;
}

// Returns the exit status: 0 for success, 1 when a file failed, 2 for bad usage. The language is
// settled first because the error texts below are looked up at the moment they are printed.
int run(const std::vector<std::string>& args) {
  const LanguageOption languageOption = takeLanguageOption(args);
  const std::string language = chooseLanguage(languageOption.value, std::getenv("LANGUAGE"));
  useLanguage(language);
  if (languageOption.error) {
    // Worded again now that the texts follow the language the tool goes on in.
    const std::string message = takeLanguageOption(args).error.value_or(*languageOption.error).message;
    const bool s3 = !languageOption.rest.empty() && languageOption.rest[0] == "s3";
    std::cerr << errorPrefixText(message) << "\n" << (s3 ? s3TryHelp() : l10n::T(kTryHelp)) << "\n";
    return 2;
  }
  const std::vector<std::string>& rest = languageOption.rest;
  // Only the first remaining word selects the S3 side, and it is dropped before the rest is handed
  // on.
  if (!rest.empty() && rest[0] == "s3") return runS3Command({rest.begin() + 1, rest.end()}, language);
  auto parsed = parseOptions(rest);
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

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    std::cerr << errorPrefixText(e.what()) << "\n";
    return 1;
  }
}
