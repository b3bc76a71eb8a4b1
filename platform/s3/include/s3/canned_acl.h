#pragma once
// The canned ACLs S3 accepts on an object write (x-amz-acl). Any other value is refused by S3 at
// the write, after all the work that led to it.
#include <algorithm>
#include <array>
#include <string_view>

namespace s3 {

inline constexpr std::array<std::string_view, 7> kCannedObjectAcls{
    "private",       "public-read",       "public-read-write",         "authenticated-read",
    "aws-exec-read", "bucket-owner-read", "bucket-owner-full-control",
};

[[nodiscard]] inline bool isCannedObjectAcl(std::string_view acl) {
  return std::find(kCannedObjectAcls.begin(), kCannedObjectAcls.end(), acl) != kCannedObjectAcls.end();
}

}  // namespace s3
