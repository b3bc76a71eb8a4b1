// quillmark6 s3 optimize s3://BUCKET[/PREFIX]: optimises the objects already in a bucket with the
// function's own pipeline (metadata check, backup, marker, conditional overwrite), configured from
// the same environment variables as the function; with --dry-run it lists them, with --sample it
// projects the saving and cost from a sample.
#include "cli/s3.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <random>

#include "backfill/listing.h"
#include "backfill/runner.h"
#include "backfill/sample.h"
#include "backfill/sample_run.h"
#include "backfill/settings.h"
#include "function/bucket_resources.h"
#include "function/defaults.h"
#include "function/startup.h"
#include "l10n/l10n.h"
#include "projection_report.h"
#include "report.h"
#include "settings_report.h"
#include "texts.h"

namespace quillmark6::cli {
namespace {

constexpr const char* kS3ListFailed = "cannot list %s: %s";
constexpr const char* kS3NoObjects = "No objects found.";
constexpr const char* kS3WouldProcess = "would process";
constexpr const char* kS3DryRunTitle = "Dry run: no object was downloaded or written.";
constexpr const char* kS3RowWouldProcess = "Objects to process";
constexpr const char* kS3SampleNote =
    "Dry run: the sampled objects were downloaded and optimised in scratch space; nothing was written to S3.";
constexpr const char* kS3SavingNote =
    "The summary's saving counts the optimised objects only; the projection's below counts every sampled object, "
    "those skipped or failed as saving nothing.";

const l10n::Registrar kJapanese{
    "ja",
    {
        {kS3ListFailed, "%s の一覧を取得できません: %s"},
        {kS3NoObjects, "オブジェクトが見つかりません。"},
        {kS3WouldProcess, "処理対象"},
        {kS3DryRunTitle, "ドライラン: オブジェクトのダウンロードも書き込みも行っていません。"},
        {kS3RowWouldProcess, "処理対象のオブジェクト"},
        {kS3SampleNote,
         "ドライラン: 抽出したオブジェクトはダウンロードして作業領域で最適化しました。S3 には何も書き込んでいません。"},
        {kS3SavingNote,
         "集計の削減量は最適化したオブジェクトだけのものです。下の試算の削減率は抽出したすべてのオブジェクトを数え、"
         "スキップや失敗したものは削減なしとして数えます。"},
    },
};

FileResult fileResult(const std::string& bucket, const backfill::ListedObject& object,
                      const pipeline::ObservedRun& run) {
  // The command line sets no deadline; were an object ever stopped, it would count as failed here.
  const Outcome outcome = run.outcome == Outcome::TimedOut ? Outcome::Failed : run.outcome;
  return FileResult{"s3://" + bucket + "/" + object.key, outcome, run.beforeSize, run.afterSize, run.message};
}

// The dry run's answer: the objects that would be processed, then the counts and the reasons.
void printDryRun(std::ostream& out, const std::vector<FileResult>& results) {
  for (const auto& r : results) {
    if (r.outcome == Outcome::Optimized) out << l10n::T(kS3WouldProcess) << ": " << r.name << "\n";
  }
  const Totals t = summarize(results);
  out << "\n"
      << l10n::T(kSummaryTitle) << "\n"
      << "  " << l10n::T(kS3RowWouldProcess) << ": " << t.optimized << "\n"
      << "  " << l10n::T(kRowAlready) << ": " << t.already << "\n"
      << "  " << l10n::T(kRowSkipped) << ": " << t.skipped << "\n"
      << "  " << l10n::T(kRowFailed) << ": " << t.failed << "\n"
      << l10n::T(kS3DryRunTitle) << "\n";
  for (const auto outcome : {Outcome::Skipped, Outcome::Failed}) {
    bool title = false;
    for (const auto& r : results) {
      if (r.outcome != outcome) continue;
      if (!title) out << "\n" << l10n::T(outcome == Outcome::Skipped ? kSkippedTitle : kFailedTitle) << "\n";
      title = true;
      out << "  " << r.name << ": " << r.message << "\n";
    }
  }
}

// --dry-run --sample N: the sampled objects through the pipeline in scratch space, their lines
// and totals, then the projection over the whole listing.
int runProjection(const S3Options& options, const std::string& bucket,
                  const std::vector<backfill::ListedObject>& listing,
                  const pipeline::ProcessorDependencies& dependencies) {
  std::uint64_t seed = 0;
  if (options.seed) {
    seed = *options.seed;
  } else {
    std::random_device device;
    seed = (static_cast<std::uint64_t>(device()) << 32U) | device();
  }
  std::vector<backfill::ListedObject> chosen;
  for (const std::size_t i : backfill::sampleIndices(listing.size(), *options.sample, seed))
    chosen.push_back(listing[i]);

  // Per-object lines go where a run's do.
  Progress lines(stderr, ::isatty(STDERR_FILENO) == 1, chosen.size());
  const auto results = backfill::runSample(dependencies, bucket, chosen, options.jobs,
                                           [&](const backfill::ListedObject& object, const pipeline::ObservedRun& run) {
                                             lines.finished(fileResult(bucket, object, run));
                                           });
  lines.close();
  std::vector<FileResult> files;
  std::vector<backfill::SampledObject> sampled;
  for (std::size_t i = 0; i < results.size(); ++i) {
    files.push_back(fileResult(bucket, chosen[i], results[i].run));
    sampled.push_back(backfill::sampledObject(chosen[i], results[i]));
  }
  printSummary(std::cout, files, false);
  std::cout << l10n::T(kS3SampleNote) << "\n" << l10n::T(kS3SavingNote) << "\n";
  const backfill::CostModel cost{backfill::templateMemoryMb(), *options.pricePerGbSecond};
  printProjection(std::cout, backfill::project(listing, sampled, cost), {*options.sample, seed}, cost);
  return summarize(files).failed == 0 ? 0 : 1;
}

}  // namespace

int runS3Optimize(const S3Options& options, const backfill::Location& location, const std::string& language) {
  // The function's own start-up: settings, logger and reporting from the environment, but with
  // the backfill's own ACL default.
  pipeline::QuillmarkSetting settings =
      pipeline::updateGlobalSetting(backfill::backfillEnvironment(pipeline::processEnvironment()));
  settings.MemoryLimit = options.memoryLimit;
  useLanguage(language);  // the settings forced the function's own choice
  printAppliedSettings(std::cout, backfill::appliedSettings(pipeline::processEnvironment(), settings));
  std::cout.flush();  // before any per-object line on standard error
  auto client = s3::Client::fromEnvironment();
  if (!client) {
    std::cerr << errorPrefixText(l10n::F(kCannotUseS3, client.error().message)) << "\n";
    return 1;
  }
  const std::shared_ptr<const s3::Client> s3Client(std::move(*client));

  auto objects = backfill::listObjects(*s3Client, location.bucket, location.prefix);
  if (!objects) {
    std::cerr << errorPrefixText(l10n::F(kS3ListFailed, options.location, objects.error().text())) << "\n";
    return 1;
  }
  if (objects->empty()) {
    std::cout << l10n::T(kS3NoObjects) << "\n";
    return 0;
  }

  const auto processor = pipeline::NewDefaultProcessor(s3Client, settings);
  if (options.sample) return runProjection(options, location.bucket, *objects, processor->dependencies());
  const bool showProgress = !options.dryRun;
  Progress progress(stderr, ::isatty(STDERR_FILENO) == 1, objects->size());
  const auto runs = backfill::runObjects(processor->dependencies(), location.bucket, *objects,
                                         backfill::RunOptions{options.jobs, options.dryRun},
                                         [&](const backfill::ListedObject& object, const pipeline::ObservedRun& run) {
                                           if (showProgress)
                                             progress.finished(fileResult(location.bucket, object, run));
                                         });
  progress.close();
  // Usage reports of the buckets worked on are sent before the program ends.
  pipeline::bucketResourceCache().CloseAll();

  std::vector<FileResult> results;
  results.reserve(runs.size());
  for (std::size_t i = 0; i < runs.size(); ++i) results.push_back(fileResult(location.bucket, (*objects)[i], runs[i]));
  if (options.dryRun) {
    printDryRun(std::cout, results);
  } else {
    printSummary(std::cout, results, false);
  }
  return summarize(results).failed == 0 ? 0 : 1;
}

}  // namespace quillmark6::cli
