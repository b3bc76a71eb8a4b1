#pragma once
// SHA-256 and HMAC-SHA-256 over OpenSSL libcrypto, for request signing.
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace s3::detail {

using Digest = std::array<unsigned char, 32>;

Digest sha256(std::string_view data);
Digest hmacSha256(std::string_view key, std::string_view data);
std::string hex(const Digest& digest);
std::string sha256Hex(std::string_view data);

// Hashes the bytes of an open regular file from `offset` to its end without moving its position.
std::expected<std::string, std::string> sha256HexOfFile(int fd, std::int64_t offset);
std::expected<std::string, std::string> md5HexOfFile(int fd, std::int64_t offset);

// The bytes that hexadecimal text stands for, in base64.
std::string base64OfHex(std::string_view hexText);

}  // namespace s3::detail
