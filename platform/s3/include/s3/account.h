#pragma once
// The account behind the credentials, for the checks of account-wide settings: its id (STS
// GetCallerIdentity) and its public access block (S3 Control). The requests go to the client's STS
// and S3 Control endpoints when it has them, else to its custom endpoint, else to the region's
// endpoints on AWS.
#include <string>

#include "s3/client.h"

namespace s3 {

struct CallerIdentityOutput {
  std::string Account;  // "111122223333"
  std::string Arn;
};

Result<CallerIdentityOutput> GetCallerIdentity(const Client& client);

// NoSuchPublicAccessBlockConfiguration when the account has none.
Result<PublicAccessBlockOutput> GetAccountPublicAccessBlock(const Client& client, const std::string& accountId);

}  // namespace s3
