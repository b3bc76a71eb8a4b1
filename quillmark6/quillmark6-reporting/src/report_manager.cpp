#include "reporting/report_manager.h"

#include <unistd.h>

#include <climits>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stop_token>
#include <vector>

#include "delivery.h"
#include "reporting/wire.h"
#include "specimen_copy.h"
#include "task_group.h"
#include "totals.h"

namespace reporting {
namespace {

using SteadyClock = std::chrono::steady_clock;

std::string readHostname() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0 || buf[0] == '\0') return "unknown";
  return buf;
}

// One write per line keeps lines from different tasks whole; line breaks inside a failure text
// (an answer body, say) are escaped so that every failure stays one line.
void writeStderrLine(std::string_view text) {
  std::string line = escapeTab(text);
  line += '\n';
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

Error closedError() { return makeError("reporter is closed"); }

std::string joinKey(std::initializer_list<const std::string*> parts) {
  std::string key;
  bool first = true;
  for (const std::string* p : parts) {
    if (!first) key += '\t';
    key += *p;
    first = false;
  }
  return key;
}

class ReportManager final : public Reporter {
 public:
  ReportManager(ReportIdentity identity, std::chrono::milliseconds flushInterval,
                std::shared_ptr<const APIInterface> api, std::int64_t uploadThreshold, int maxExceptionCache,
                std::chrono::milliseconds idleFlushInterval, ReporterOptions options)
      : identity_(std::move(identity)),
        flushInterval_(flushInterval > std::chrono::milliseconds::zero() ? flushInterval : std::chrono::minutes(10)),
        idleFlushInterval_(idleFlushInterval),
        api_(std::move(api)),
        uploadThreshold_(uploadThreshold > 0 ? uploadThreshold : defaultUploadThreshold),
        maxExceptionCache_(maxExceptionCache > 0 ? static_cast<std::size_t>(maxExceptionCache)
                                                 : static_cast<std::size_t>(defaultMaxExceptionCache)),
        options_(std::move(options)),
        lastActivity_(SteadyClock::now()),
        startTime_(SteadyClock::now()) {
    if (!options_.clock) options_.clock = [] { return std::chrono::system_clock::now(); };
    if (!options_.logSink) {
      options_.logSink = writeStderrLine;
    } else {
      options_.logSink = [sink = std::move(options_.logSink)](std::string_view text) { sink(escapeTab(text)); };
    }
    if (options_.taskTimeout <= std::chrono::milliseconds::zero()) options_.taskTimeout = std::chrono::minutes(5);
  }

  ReportManager(const ReportManager&) = delete;
  ReportManager& operator=(const ReportManager&) = delete;

  ~ReportManager() override { (void)Close(); }

  void startTimers() {
    std::lock_guard lock(mu_);
    bool started = tasks_.start([this] { regularTimer(); });
    if (idleFlushInterval_ > std::chrono::milliseconds::zero())
      started = tasks_.start([this] { idleTimer(); }) && started;
    // Without timers the data still goes out when the cache fills and on Close.
    if (!started) options_.logSink("Failed to start the report flush timers");
  }

  std::expected<void, Error> Close() override {
    {
      std::lock_guard lock(mu_);
      if (closed_) return {};
      closed_ = true;
      flushCancel_.request_stop();
    }
    {
      // Specimens that passed the closed check are still copying; their uploads must be joined too.
      std::unique_lock lock(mu_);
      specimensIdle_.wait(lock, [this] { return preparingSpecimens_ == 0; });
    }
    tasks_.joinAll();
    flushInternal(Context{}.withTimeout(options_.taskTimeout), true);
    tasks_.joinAll();
    return {};
  }

  std::expected<void, Error> Exception(const reporting::Exception& exception) override {
    return recordException(exception, false);
  }

  std::expected<void, Error> Specimen(const std::string& filePath, const std::string& message) override {
    {
      std::lock_guard lock(mu_);
      if (closed_) return std::unexpected(closedError());
      ++preparingSpecimens_;
    }
    std::expected<void, Error> result;
    try {
      result = prepareSpecimen(filePath, message);
    } catch (const std::exception& e) {
      result = std::unexpected(makeError(std::string("failed to copy specimen file: ") + e.what()));
    }
    {
      std::lock_guard lock(mu_);
      --preparingSpecimens_;
    }
    specimensIdle_.notify_all();
    return result;
  }

  std::expected<void, Error> Stat(const reporting::Stat& stat) override {
    std::lock_guard lock(mu_);
    if (closed_) return std::unexpected(closedError());
    lastActivity_ = SteadyClock::now();

    const std::string hour = isoHour(options_.clock());
    const std::string hourKey = joinKey({&hour, &stat.Format, &stat.Quality, &stat.Result, &stat.ErrorType});
    if (auto it = aggregatedStats_.find(hourKey); it != aggregatedStats_.end()) {
      detail::addCounts(it->second.Stat, stat);
    } else {
      aggregatedStats_.emplace(hourKey, StatWithHour{hour, stat});
    }

    const std::string totalKey = joinKey({&stat.Format, &stat.Quality, &stat.Result, &stat.ErrorType});
    if (auto it = totalAggregatedStats_.find(totalKey); it != totalAggregatedStats_.end()) {
      detail::addCounts(it->second, stat);
    } else {
      totalAggregatedStats_.emplace(totalKey, stat);
    }
    return {};
  }

  reporting::TotalStatReport TotalStatReport() override {
    std::lock_guard lock(mu_);
    const auto real = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - startTime_);
    return detail::summarise(totalAggregatedStats_, real);
  }

 private:
  // `reserved`: the caller is a specimen that passed the closed check before Close began; Close
  // waits for it, so its record still reaches the final flush.
  std::expected<void, Error> recordException(const reporting::Exception& exception, bool reserved) {
    bool full = false;
    {
      std::lock_guard lock(mu_);
      if (closed_ && !reserved) return std::unexpected(closedError());
      lastActivity_ = SteadyClock::now();
      exceptions_.push_back(exception);
      full = exceptions_.size() >= maxExceptionCache_;
    }
    if (full) flushInternal(Context{}.withTimeout(options_.taskTimeout), false);
    return {};
  }

  std::expected<void, Error> prepareSpecimen(const std::string& filePath, const std::string& message) {
    auto copy = detail::copySpecimen(filePath, static_cast<std::uintmax_t>(maxSpecimenBytes));
    if (!copy) return std::unexpected(copy.error());
    if (copy->tooLarge) {
      reporting::Exception record;
      record.FilePath = filePath;
      record.ErrorType = "specimen_too_large";
      record.Message = "Specimen file too large (" + std::to_string(copy->size) + " bytes, limit " +
                       std::to_string(maxSpecimenBytes) + " bytes). Upload aborted.";
      return recordException(record, true);
    }

    const std::string basename = std::filesystem::path(filePath).filename().string();
    std::lock_guard lock(mu_);
    const bool started = tasks_.start(
        [this, api = api_, file = copy->file, basename, message, ctx = Context{}.withTimeout(options_.taskTimeout)] {
          detail::uploadSpecimen(*api, ctx, file->path(), basename, message, options_.logSink);
          file->remove();
        });
    if (!started) return std::unexpected(makeError("failed to start specimen upload"));
    return {};
  }

  void flushInternal(const Context& ctx, bool final) {
    if (ctx.err()) return;
    std::lock_guard lock(mu_);
    if (!final && closed_) return;

    detail::FlushBatch batch;
    for (const auto& [key, stat] : aggregatedStats_) appendStatLine(batch.stats, identity_, stat);
    const std::string stamp = rfc3339Seconds(options_.clock());
    for (const auto& e : exceptions_) appendExceptionLine(batch.exceptions, identity_, stamp, e);
    if (batch.stats.empty() && batch.exceptions.empty()) return;
    aggregatedStats_.clear();
    exceptions_.clear();

    // The send gets its own limit rather than the timers' context: once the data has left the
    // cache, stopping the timers in Close must not throw it away. Close still waits for it.
    const bool started =
        tasks_.start([this, api = api_, batch = std::move(batch), hostname = identity_.hostname,
                      threshold = uploadThreshold_, sendCtx = Context{}.withTimeout(options_.taskTimeout)] {
          detail::sendReports(*api, sendCtx, batch, hostname, threshold, options_.logSink);
        });
    if (!started) options_.logSink("Failed to send data directly: cannot start a send task");
  }

  void regularTimer() {
    const Context ctx(flushCancel_.get_token());
    auto next = SteadyClock::now() + flushInterval_;
    while (!ctx.sleepUntil(next)) {
      flushInternal(ctx, false);
      next = nextTick(next, flushInterval_);
    }
  }

  void idleTimer() {
    const Context ctx(flushCancel_.get_token());
    auto next = SteadyClock::now() + idleFlushInterval_;
    while (!ctx.sleepUntil(next)) {
      bool pending = false;
      SteadyClock::duration idle{};
      {
        std::lock_guard lock(mu_);
        if (closed_) return;
        pending = !aggregatedStats_.empty() || !exceptions_.empty();
        idle = SteadyClock::now() - lastActivity_;
      }
      if (pending && idle >= idleFlushInterval_) flushInternal(ctx, false);
      next = nextTick(next, idleFlushInterval_);
    }
  }

  // Like a ticker: ticks missed while a flush ran are dropped, not caught up.
  static SteadyClock::time_point nextTick(SteadyClock::time_point previous, std::chrono::milliseconds period) {
    const auto now = SteadyClock::now();
    auto next = previous + period;
    while (next <= now) next += period;
    return next;
  }

  // Set once at creation, read-only afterwards.
  const ReportIdentity identity_;
  const std::chrono::milliseconds flushInterval_;
  const std::chrono::milliseconds idleFlushInterval_;
  const std::shared_ptr<const APIInterface> api_;
  const std::int64_t uploadThreshold_;
  const std::size_t maxExceptionCache_;
  ReporterOptions options_;
  std::stop_source flushCancel_;

  std::mutex mu_;  // guards everything below
  std::condition_variable specimensIdle_;
  bool closed_ = false;
  int preparingSpecimens_ = 0;
  std::map<std::string, StatWithHour> aggregatedStats_;
  std::vector<reporting::Exception> exceptions_;
  SteadyClock::time_point lastActivity_;
  std::map<std::string, reporting::Stat> totalAggregatedStats_;
  const SteadyClock::time_point startTime_;

  // Last member: destroyed (and so joined) first, before anything a task might still touch.
  detail::TaskGroup tasks_;
};

}  // namespace

std::expected<std::unique_ptr<Reporter>, Error> NewReporter(
    const std::string& username, const std::string& licensee, const std::string& edition, const std::string& version,
    std::chrono::milliseconds flushInterval, std::shared_ptr<const APIInterface> api, std::int64_t uploadThreshold,
    int maxExceptionCache, std::chrono::milliseconds idleFlushInterval, ReporterOptions options) {
  if (!api) return std::unexpected(makeError("API is required"));
  ReportIdentity identity{username, licensee, edition, version, readHostname()};
  auto manager = std::make_unique<ReportManager>(std::move(identity), flushInterval, std::move(api), uploadThreshold,
                                                 maxExceptionCache, idleFlushInterval, std::move(options));
  manager->startTimers();
  return manager;
}

}  // namespace reporting
