// quillmark6 s3 attach | detach s3://BUCKET[/PREFIX] --function-arn ARN: the function's rules in an
// existing bucket's notification configuration, added or removed, every other rule kept.
#include <iostream>

#include "bucket_setup/notification.h"
#include "cli/s3.h"
#include "l10n/l10n.h"
#include "s3/client.h"
#include "texts.h"

namespace quillmark6::cli {

int runS3Attach(const S3Options& options, const backfill::Location& location) {
  auto client = s3::Client::fromEnvironment();
  if (!client) {
    std::cerr << errorPrefixText(l10n::F(kCannotUseS3, client.error().message)) << "\n";
    return 1;
  }
  const auto direction =
      options.command == "attach" ? bucket_setup::Direction::Attach : bucket_setup::Direction::Detach;
  auto changed = bucket_setup::changeNotifications(**client, location.bucket, {options.functionArn, location.prefix},
                                                   direction, options.dryRun, std::cout);
  if (!changed) {
    std::cerr << errorPrefixText(changed.error().message) << "\n";
    return 1;
  }
  return 0;
}

}  // namespace quillmark6::cli
