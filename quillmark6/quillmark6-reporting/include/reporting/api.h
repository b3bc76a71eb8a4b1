#pragma once

// The reporting service as the report manager sees it: one JSON request kind and plain uploads to
// pre-signed addresses.

#include <expected>
#include <istream>
#include <optional>
#include <string>
#include <string_view>

#include "reporting/context.h"
#include "reporting/error.h"

namespace reporting {

struct StatAndExceptionUploadingInput {
  std::string Hostname;
};

struct SpecimenUploadingInput {
  std::string Basename;
};

// Empty texts and absent objects are left out of the request.
struct ReportingV2Input {
  std::string LicenseToken;  // always replaced by the client's own credential
  std::string ShortStat;
  std::string ShortException;
  std::optional<StatAndExceptionUploadingInput> StatAndExceptionUploading;
  std::optional<SpecimenUploadingInput> SpecimenUploading;
};

struct StatAndExceptionUploadingOutput {
  std::string StatSignedURL;
  std::string ExceptionSignedURL;
};

struct SpecimenUploadingOutput {
  std::string FileSignedURL;
  std::string MessageSignedURL;
};

struct ReportingV2Output {
  std::string Status;  // "success", or "error" for a refusal
  std::string Message;
  std::optional<StatAndExceptionUploadingOutput> StatAndExceptionUploading;
  std::optional<SpecimenUploadingOutput> SpecimenUploading;
};

class APIInterface {
 public:
  virtual ~APIInterface() = default;
  virtual std::expected<ReportingV2Output, Error> ReportingV2(const Context& ctx, ReportingV2Input input) const = 0;
  virtual std::expected<void, Error> Upload(const Context& ctx, std::istream& source, std::string_view url) const = 0;
};

}  // namespace reporting
