#pragma once
// Helpers for tests that talk to the local S3 server started by scripts/s3-server.
#include <filesystem>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "s3/client.h"

namespace s3::testing {

struct ServerEnv {
  Config main;   // the first user's client configuration
  Config other;  // the second user's, for grants between users
  std::string mainUserId;
  std::string otherUserId;
  // Temporary credentials of the first user through the server's STS (AssumeRole), as Lambda
  // gives a function its role's; empty when the server issued none.
  Credentials session;
};

// Reads the file named by QM6_S3_ENV_FILE (written by `scripts/s3-server start`).
std::optional<ServerEnv> loadServerEnv();

// A bucket name no other test run uses.
std::string uniqueBucket(std::string_view prefix);

// A file in the temporary directory, removed with the object.
class TempFile {
 public:
  explicit TempFile(std::string_view content = {});
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }
  std::string read() const;  // the whole content

 private:
  int fd_ = -1;
  std::filesystem::path path_;
};

// Puts `body` as the object `input` names; its Body is set here, from a temporary file.
Result<PutObjectOutput> putBytes(const Client& client, PutObjectInput input, std::span<const std::uint8_t> body);

}  // namespace s3::testing
