// The S3 client's readers of response bodies (tagging, ACL, copy result, listing, S3 Control's job
// description, CloudFormation's stack description, error) on any bytes.
#include <string>

#include "fuzz_check.h"
#include "responses.h"
#include "s3/control.h"
#include "s3/stack.h"
#include "transport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  s3::detail::HttpResponse response;
  response.status = 200;
  response.headers.emplace_back("x-amz-request-id", "tx0");
  response.body.assign(reinterpret_cast<const char*>(data), size);
  (void)s3::detail::readTaggingResponse(response);
  (void)s3::detail::readAclResponse(response);
  (void)s3::detail::readCopyResponse(response);
  (void)s3::detail::readListResponse(response);
  (void)s3::control::readDescribeJob(response.body);
  (void)s3::detail::readLocationResponse(response);
  (void)s3::stack::readDescribeStacks(response.body);
  response.status = 503;
  const s3::Error error = s3::detail::errorFromResponse("GetObject", response);
  FUZZ_CHECK(!error.code.empty());
  (void)s3::isRetryable(error);
  (void)error.text();
  return 0;
}
