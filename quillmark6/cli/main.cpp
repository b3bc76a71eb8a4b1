// quillmark6: the local front of the engine. Optimises JPEG and PNG files in place, into another
// folder, or as a dry run, several at a time, and prints a summary.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <iostream>
#include <thread>
#include <vector>

#include "discover.h"
#include "l10n/l10n.h"
#include "libquillmark6/binding.h"
#include "options.h"
#include "process.h"
#include "quillmark6/quillmark.h"
#include "report.h"
#ifdef QM6_CLI_S3
#include "s3_command.h"
#endif
#include "texts.h"

#ifndef QM6_VERSION
#define QM6_VERSION "0.0.0"
#endif

namespace {

using namespace quillmark6::cli;

// The language has to be known before the options are parsed, so their errors can be worded in it.
std::string languageOption(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--") break;
    std::string value;
    if (args[i] == "--language" && i + 1 < args.size()) value = args[i + 1];
    if (args[i].starts_with("--language=")) value = args[i].substr(11);
    if (value == "en" || value == "ja") return value;
  }
  return {};
}

void useLanguage(const std::string& language) {
  l10n::ForceLanguage(language);
  libquillmark6::SetLocale(language);
}

quillmark6::Config engineConfig(const Options& options) {
  quillmark6::Config config;
  config.Quality = options.quality;
  config.JPEGQuality = options.jpegQuality;
  config.PNGQuality = options.pngQuality;
  config.MinSize = options.minSize;
  config.MaxSize = options.maxSize;
  return config;
}

std::vector<FileResult> runJobs(const std::vector<Job>& jobs, const Options& options) {
  std::vector<FileResult> results(jobs.size());
  unsigned workers = options.jobs != 0 ? options.jobs : std::max(1U, std::thread::hardware_concurrency());
  workers = static_cast<unsigned>(std::min<std::size_t>(workers, std::max<std::size_t>(jobs.size(), 1)));
  Progress progress(stderr, ::isatty(STDERR_FILENO) == 1, jobs.size());
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    // One engine per worker: an engine runs one file at a time.
    const auto engine = quillmark6::NewQuillmark(engineConfig(options));
    for (std::size_t i = next++; i < jobs.size(); i = next++) {
      results[i] = processJob(*engine, jobs[i], options.dryRun);
      progress.finished(results[i]);
    }
  };
  std::vector<std::jthread> threads;
  for (unsigned w = 1; w < workers; ++w) threads.emplace_back(work);
  work();
  threads.clear();
  progress.close();
  return results;
}

int run(const std::vector<std::string>& args) {
  const std::string language = chooseLanguage(languageOption(args), std::getenv("LANGUAGE"));
  useLanguage(language);
#ifdef QM6_CLI_S3
  if (!args.empty() && args[0] == "s3") return runS3Command({args.begin() + 1, args.end()}, language);
#endif
  auto parsed = parseOptions(args);
  if (!parsed) {
    std::cerr << errorPrefixText(parsed.error().message) << "\n" << l10n::T(kTryHelp) << "\n";
    return 2;
  }
  const Options& options = *parsed;
  if (options.help) {
    std::cout << l10n::T(kHelp);
#ifdef QM6_CLI_S3
    std::cout << "\n" << s3HelpHint();
#endif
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
