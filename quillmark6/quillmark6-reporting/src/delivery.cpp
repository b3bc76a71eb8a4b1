#include "delivery.h"

#include <fstream>
#include <sstream>

#include "reporting/wire.h"

namespace reporting::detail {
namespace {

void uploadCompressed(const APIInterface& api, const Context& ctx, const std::string& lines, const std::string& url,
                      std::string_view what, const LogFn& log) {
  auto packed = compressData(lines);
  if (!packed) {
    log("Failed to compress " + std::string(what) + " data: " + packed.error().message);
    return;
  }
  std::istringstream source(std::string(packed->begin(), packed->end()));
  if (auto done = api.Upload(ctx, source, url); !done) {
    log("Failed to upload " + std::string(what) + " data: " + done.error().message);
  }
}

}  // namespace

void sendReports(const APIInterface& api, const Context& ctx, const FlushBatch& batch, const std::string& hostname,
                 std::int64_t threshold, const LogFn& log) {
  const std::int64_t limit = threshold > 0 ? threshold : 153600;
  const auto total = static_cast<std::int64_t>(batch.stats.size() + batch.exceptions.size());
  if (total < limit) {
    ReportingV2Input input;
    input.ShortStat = batch.stats;
    input.ShortException = batch.exceptions;
    if (auto out = api.ReportingV2(ctx, std::move(input)); !out) {
      log("Failed to send data directly: " + out.error().message);
    }
    return;
  }

  ReportingV2Input request;
  request.StatAndExceptionUploading = StatAndExceptionUploadingInput{hostname};
  auto out = api.ReportingV2(ctx, std::move(request));
  if (!out) {
    log("Failed to get upload URLs: " + out.error().message);
    return;
  }
  if (out->Status != "success" || !out->StatAndExceptionUploading) {
    log("Failed to get upload URLs: " + out->Message);
    return;
  }
  // The two parts are independent: a failed stat upload does not hold back the exceptions.
  if (!batch.stats.empty()) {
    uploadCompressed(api, ctx, batch.stats, out->StatAndExceptionUploading->StatSignedURL, "stat", log);
  }
  if (!batch.exceptions.empty()) {
    uploadCompressed(api, ctx, batch.exceptions, out->StatAndExceptionUploading->ExceptionSignedURL, "exception", log);
  }
}

void uploadSpecimen(const APIInterface& api, const Context& ctx, const std::filesystem::path& copy,
                    const std::string& basename, const std::string& message, const LogFn& log) {
  ReportingV2Input request;
  request.SpecimenUploading = SpecimenUploadingInput{basename};
  auto out = api.ReportingV2(ctx, std::move(request));
  if (!out) {
    log("Failed to get specimen URLs: " + out.error().message);
    return;
  }
  if (out->Status != "success" || !out->SpecimenUploading) {
    log("Failed to get specimen URLs: " + out->Message);
    return;
  }
  std::ifstream file(copy, std::ios::binary);
  if (!file) {
    log("Failed to open specimen file: cannot open the specimen copy");
    return;
  }
  if (auto done = api.Upload(ctx, file, out->SpecimenUploading->FileSignedURL); !done) {
    log("Failed to upload specimen file: " + done.error().message);
    return;
  }
  if (!message.empty()) {
    std::istringstream text(message);
    if (auto done = api.Upload(ctx, text, out->SpecimenUploading->MessageSignedURL); !done) {
      log("Failed to upload specimen message: " + done.error().message);
    }
  }
}

}  // namespace reporting::detail
