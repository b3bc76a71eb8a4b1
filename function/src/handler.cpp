#include "function/handler.h"

#include "function/messages.h"

namespace pipeline {

std::expected<void, Error> Handler(const HandlerEnvironment& environment, std::string_view notification) {
  if (environment.s3InitError) {
    if (auto sink = processLogger()) {
      const logger::Value fields[] = {"error", environment.s3InitError->message};
      sink->Log(logger::kError, tr("S3 client initialization failed"), fields);
    }
    return {};
  }

  auto records = parseNotification(notification);
  if (!records) return std::unexpected(records.error());

  for (const auto& record : *records) {
    RunResult outcome = environment.processor->Run(record.bucket, record.key);

    AppContext logContext;
    logContext.Setting = environment.setting;
    logContext.Bucket = record.bucket;
    logContext.Key = record.key;
    logContext.Already = outcome.already;
    if (outcome.already) {
      logContext.Debug([] { return tr("Skip because already processed"); });
    } else if (!outcome.result) {
      logContext.Error([&] { return trf("Failed to process < %v", outcome.result.error().message); });
    } else {
      logContext.Info([] { return tr("Process completed successfully"); });
    }
  }
  return {};
}

}  // namespace pipeline
