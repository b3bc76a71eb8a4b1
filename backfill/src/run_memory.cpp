#include "backfill/run_memory.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <array>

#include "backfill/scratch_file.h"
#include "function/build_info.h"
#include "l10n/l10n.h"

namespace backfill {
namespace {

constexpr std::string_view kHeader = "quillmark6 backfill state 1\t";
constexpr const char* kUnchanged = "unchanged since an earlier run left it: %s";
constexpr char kHex[] = "0123456789abcdef";

const l10n::Registrar kJapanese{"ja", {{kUnchanged, "前回の実行でそのままにした時から変更されていません: %s"}}};

// Keys and reasons may hold any byte; the few that would break a line or a field are escaped.
std::string escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '%' || c == '\t' || c == '\n' || c == '\r') {
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[byte >> 4U];
      out += kHex[byte & 15U];
    } else {
      out += c;
    }
  }
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> unescaped(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hexValue(text[i + 1]);
    const int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  for (std::size_t start = 0;;) {
    const std::size_t tab = line.find('\t', start);
    out.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
    if (tab == std::string_view::npos) return out;
    start = tab + 1;
  }
}

}  // namespace

std::string stateKey(std::string_view prefix) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  std::string key(kStateFolder);
  if (EVP_Digest(prefix.data(), prefix.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) length = 0;
  // Sixteen bytes tell prefixes apart well enough and keep the key short whatever the prefix.
  for (unsigned int i = 0; i < std::min(length, 16U); ++i) {
    key += kHex[digest[i] >> 4U];
    key += kHex[digest[i] & 15U];
  }
  return key + ".tsv";
}

std::string settingsFingerprint(const pipeline::QuillmarkSetting& setting) {
  return escaped(setting.Quality) + "," + escaped(setting.JpegQuality) + "," + escaped(setting.PngQuality) + "," +
         (setting.MemoryLimit ? std::to_string(*setting.MemoryLimit) : std::string("-")) + "," +
         escaped(pipeline::buildInfo().Version);
}

bool worthRemembering(const pipeline::ObservedRun& run) {
  using pipeline::Outcome;
  using pipeline::Step;
  if (run.etag.empty()) return false;
  if (run.outcome == Outcome::Skipped) return run.step == Step::Download || run.step == Step::Optimize;
  // An image the engine could not decode stays undecodable; a failed request may work next time.
  return run.outcome == Outcome::Failed && run.step == Step::Optimize && !run.retryable;
}

RunMemory RunMemory::parse(std::string_view text, std::string_view fingerprint) {
  RunMemory memory;
  const std::size_t firstEnd = text.find('\n');
  if (firstEnd == std::string_view::npos) return memory;
  const std::string_view first = text.substr(0, firstEnd);
  if (!first.starts_with(kHeader) || first.substr(kHeader.size()) != fingerprint) return memory;
  for (std::size_t start = firstEnd + 1; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const auto parts = fields(text.substr(start, end - start));
    start = end + 1;
    if (parts.size() != 3) continue;
    auto key = unescaped(parts[0]);
    auto etag = unescaped(parts[1]);
    auto reason = unescaped(parts[2]);
    if (!key || !etag || !reason || etag->empty()) continue;
    memory.entries_[*key] = Entry{std::move(*etag), std::move(*reason)};
  }
  return memory;
}

std::string RunMemory::serialise(std::string_view fingerprint) const {
  std::string out(kHeader);
  out += fingerprint;
  out += '\n';
  for (const auto& [key, entry] : entries_) {
    out += escaped(key) + '\t' + escaped(entry.etag) + '\t' + escaped(entry.reason) + '\n';
  }
  return out;
}

const RunMemory::Entry* RunMemory::find(const std::string& key, std::string_view etag) const {
  const auto it = entries_.find(key);
  if (it == entries_.end() || etag.empty() || it->second.etag != etag) return nullptr;
  return &it->second;
}

void RunMemory::remember(const std::string& key, Entry entry) { entries_[key] = std::move(entry); }

std::expected<RunMemory, s3::Error> loadRunMemory(const s3::Client& client, const std::string& bucket,
                                                  const std::string& prefix, std::string_view fingerprint) {
  ScratchFile file;
  if (file.fd() < 0) return std::unexpected(s3::Error{"GetObject", "LocalError", "no temporary file", 0, ""});
  auto got = client.GetObject({bucket, stateKey(prefix), {}}, file.fd());
  if (!got) {
    if (got.error().httpStatus == 404 && got.error().code != "NoSuchBucket") return RunMemory{};
    return std::unexpected(got.error());
  }
  return RunMemory::parse(file.read(), fingerprint);
}

std::expected<void, s3::Error> saveRunMemory(const s3::Client& client, const std::string& bucket,
                                             const std::string& prefix, std::string_view fingerprint,
                                             const RunMemory& memory) {
  ScratchFile file;
  const std::string text = memory.serialise(fingerprint);
  const auto fail = [] { return std::unexpected(s3::Error{"PutObject", "LocalError", "no temporary file", 0, ""}); };
  if (file.fd() < 0) return fail();
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(file.fd(), text.data() + done, text.size() - done);
    if (n <= 0) return fail();
    done += static_cast<std::size_t>(n);
  }
  if (::lseek(file.fd(), 0, SEEK_SET) != 0) return fail();
  s3::PutObjectInput put;
  put.Bucket = bucket;
  put.Key = stateKey(prefix);
  put.Body = file.fd();
  put.ContentType = "text/tab-separated-values";
  put.ACL = "private";
  if (auto written = client.PutObject(put); !written) return std::unexpected(written.error());
  return {};
}

RememberingRun runRemembering(const pipeline::ProcessorDependencies& dependencies, const s3::Client& client,
                              const std::string& bucket, const std::string& prefix,
                              const std::vector<ListedObject>& objects, const RunOptions& options,
                              const RememberingOptions& remembering, const FinishedListener& finished) {
  RememberingRun out;
  const std::string fingerprint = settingsFingerprint(dependencies.Setting);
  RunMemory earlier;
  if (auto loaded = loadRunMemory(client, bucket, prefix, fingerprint)) {
    earlier = std::move(*loaded);
  } else {
    out.loadError = loaded.error();
  }

  out.runs.resize(objects.size());
  out.remembered.assign(objects.size(), false);
  std::vector<ListedObject> toRun;
  std::vector<std::size_t> where;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    const ListedObject& object = objects[i];
    const RunMemory::Entry* entry = remembering.rescan ? nullptr : earlier.find(object.key, object.etag);
    if (entry == nullptr) {
      toRun.push_back(object);
      where.push_back(i);
      continue;
    }
    pipeline::ObservedRun run;
    run.outcome = pipeline::Outcome::Skipped;
    run.message = l10n::F(kUnchanged, entry->reason);
    run.beforeSize = run.afterSize = object.size;
    run.etag = object.etag;
    if (finished) finished(object, run);
    out.runs[i] = std::move(run);
    out.remembered[i] = true;
  }

  auto ran = runObjects(dependencies, bucket, toRun, options, finished);
  for (std::size_t j = 0; j < ran.size(); ++j) out.runs[where[j]] = std::move(ran[j]);
  if (!remembering.save || options.dryRun) return out;

  // Only what is listed now: a deleted object is forgotten, a changed one carries its new verdict.
  RunMemory now;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    if (out.remembered[i]) {
      if (const auto* entry = earlier.find(objects[i].key, objects[i].etag)) now.remember(objects[i].key, *entry);
    } else if (worthRemembering(out.runs[i])) {
      now.remember(objects[i].key, RunMemory::Entry{out.runs[i].etag, out.runs[i].message});
    }
  }
  if (auto saved = saveRunMemory(client, bucket, prefix, fingerprint, now); !saved) out.saveError = saved.error();
  return out;
}

}  // namespace backfill
