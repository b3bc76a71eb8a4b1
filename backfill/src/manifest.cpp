#include "backfill/manifest.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include <openssl/evp.h>
#include <unistd.h>

#include "function/notification.h"
#include "s3/sigv4.h"

namespace backfill {
namespace {

bool endsWithIgnoringCase(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  const std::string_view tail = text.substr(text.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    const char c = tail[i] >= 'A' && tail[i] <= 'Z' ? static_cast<char>(tail[i] - 'A' + 'a') : tail[i];
    if (c != suffix[i]) return false;
  }
  return true;
}

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

struct DigestFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

}  // namespace

bool hasImageSuffix(std::string_view key) {
  return endsWithIgnoringCase(key, ".jpg") || endsWithIgnoringCase(key, ".jpeg") || endsWithIgnoringCase(key, ".png");
}

bool wouldProcess(const ManifestEntry& entry, const pipeline::QuillmarkSetting& setting) {
  if (!hasImageSuffix(entry.key)) return false;
  if (!entry.size) return true;
  return *entry.size > setting.MinSize && *entry.size <= setting.MaxSize;
}

std::string manifestLine(std::string_view bucket, std::string_view key) {
  std::string line(bucket);
  line.push_back(',');
  line += s3::sigv4::uriEncode(key, true);
  line.push_back('\n');
  return line;
}

std::expected<std::vector<ManifestEntry>, Error> readManifest(std::string_view text) {
  std::vector<ManifestEntry> entries;
  std::size_t number = 0;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++number;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) continue;
    const auto comma = line.find(',');
    const std::string_view rest = comma == std::string_view::npos ? std::string_view() : line.substr(comma + 1);
    const std::string_view rawKey = rest.substr(0, rest.find(','));
    if (comma == 0 || rawKey.empty()) {
      return std::unexpected(Error{"manifest line " + std::to_string(number) + " has no bucket,key"});
    }
    auto key = pipeline::queryUnescape(rawKey);
    if (!key) return std::unexpected(Error{"manifest line " + std::to_string(number) + ": " + key.error().message});
    entries.push_back(ManifestEntry{std::string(line.substr(0, comma)), std::move(*key), std::nullopt});
  }
  return entries;
}

std::expected<ManifestSummary, Error> writeManifest(int fd, const std::vector<ManifestEntry>& entries,
                                                    const pipeline::QuillmarkSetting& setting,
                                                    const ManifestProgress& progress) {
  std::unique_ptr<EVP_MD_CTX, DigestFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    return std::unexpected(Error{"cannot hash the manifest"});
  }
  ManifestSummary summary;
  std::string buffer;
  const auto flush = [&]() -> bool {
    if (!writeAll(fd, buffer)) return false;
    EVP_DigestUpdate(ctx.get(), buffer.data(), buffer.size());
    buffer.clear();
    return true;
  };
  for (const auto& entry : entries) {
    ++summary.considered;
    if (wouldProcess(entry, setting)) {
      buffer += manifestLine(entry.bucket, entry.key);
      ++summary.objects;
      if (entry.size) {
        summary.bytes += *entry.size;
      } else {
        summary.bytesKnown = false;
      }
    }
    if (buffer.size() >= (1U << 16U)) {
      if (!flush()) return std::unexpected(Error{std::string("cannot write the manifest: ") + std::strerror(errno)});
      if (progress) progress(summary.considered);
    }
  }
  if (!flush()) return std::unexpected(Error{std::string("cannot write the manifest: ") + std::strerror(errno)});
  if (progress) progress(summary.considered);
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest.data(), &length);
  static constexpr char kHex[] = "0123456789abcdef";
  for (unsigned int i = 0; i < length; ++i) {
    summary.sha256.push_back(kHex[digest[i] >> 4U]);
    summary.sha256.push_back(kHex[digest[i] & 15U]);
  }
  return summary;
}

std::string manifestKey(std::string_view reportPrefix, std::string_view sha256) {
  std::string key(reportPrefix);
  if (!key.empty()) key += '/';
  return key + "manifest-" + std::string(sha256.substr(0, 16)) + ".csv";
}

}  // namespace backfill
