#include "transport.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <random>
#include <string_view>
#include <thread>

#include <curl/curl.h>
#include <pugixml.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include "crypto.h"
#include "service.h"

namespace s3::detail {
namespace {

constexpr std::size_t kMaxErrorBody = 1 << 20;

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())) != 0) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())) != 0) text.remove_suffix(1);
  return text;
}

bool isDnsCompatible(std::string_view bucket) {
  if (bucket.size() < 3 || bucket.size() > 63) return false;
  for (char c : bucket) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return bucket.front() != '-' && bucket.back() != '-';
}

// An endpoint given by address (IPv4, or IPv6 in brackets) has no names below it.
bool isAddressLiteral(std::string_view hostAndPort) {
  if (hostAndPort.starts_with('[')) return true;
  const std::string_view host = hostAndPort.substr(0, hostAndPort.find(':'));
  return !host.empty() && host.find_first_not_of("0123456789.") == std::string_view::npos;
}

Error localError(const char* operation, std::string message) { return Error::local(operation, std::move(message)); }

// State of one attempt, shared with libcurl's callbacks.
struct Exchange {
  const HttpRequest* request = nullptr;
  CURL* curl = nullptr;
  std::int64_t bodyOffset = 0;
  std::int64_t bodyLength = 0;
  std::int64_t sent = 0;
  HttpResponse response;
  bool sinkDecided = false;
  bool toFile = false;
  std::int64_t written = 0;
  std::string localFailure;
  // Stall detection: when the byte counts last moved.
  std::chrono::milliseconds stallTimeout{0};
  std::chrono::steady_clock::time_point lastMove = std::chrono::steady_clock::now();
  curl_off_t lastDown = 0;
  curl_off_t lastUp = 0;
  bool stalled = false;
};

int onProgress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto* ex = static_cast<Exchange*>(user);
  const auto now = std::chrono::steady_clock::now();
  if (down != ex->lastDown || up != ex->lastUp) {
    ex->lastDown = down;
    ex->lastUp = up;
    ex->lastMove = now;
    return 0;
  }
  if (now - ex->lastMove > ex->stallTimeout) {
    ex->stalled = true;
    return 1;  // aborts the transfer
  }
  return 0;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    ex->response.headers.clear();  // a new response (after 100 Continue)
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    ex->response.headers.emplace_back(lower(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  }
  return size * count;
}

std::size_t onWrite(char* data, std::size_t size, std::size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const std::size_t total = size * count;
  if (!ex->sinkDecided) {
    long status = 0;
    curl_easy_getinfo(ex->curl, CURLINFO_RESPONSE_CODE, &status);
    ex->toFile = ex->request->responseFd >= 0 && status >= 200 && status < 300;
    ex->sinkDecided = true;
  }
  if (!ex->toFile) {
    if (ex->response.body.size() < kMaxErrorBody) ex->response.body.append(data, total);
    return total;
  }
  std::size_t done = 0;
  while (done < total) {
    ssize_t n = ::write(ex->request->responseFd, data + done, total - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ex->localFailure = std::string("cannot write the response body: ") + std::strerror(errno);
      return 0;  // aborts the transfer
    }
    done += static_cast<std::size_t>(n);
    ex->written += n;
  }
  return total;
}

std::size_t onRead(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const auto want = static_cast<std::int64_t>(size * count);
  const std::int64_t left = ex->bodyLength - ex->sent;
  const auto n = static_cast<std::size_t>(std::min(want, left));
  if (n == 0) return 0;
  if (ex->request->bodyFd < 0) {
    std::memcpy(buffer, ex->request->bodyText.data() + ex->sent, n);
    ex->sent += static_cast<std::int64_t>(n);
    return n;
  }
  for (;;) {
    ssize_t got = ::pread(ex->request->bodyFd, buffer, n, static_cast<off_t>(ex->bodyOffset + ex->sent));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // The file shrank or cannot be read: never send fewer bytes than were signed.
      ex->localFailure = got < 0 ? std::string("cannot read the body file: ") + std::strerror(errno)
                                 : std::string("the body file changed while it was sent");
      return CURL_READFUNC_ABORT;
    }
    ex->sent += got;
    return static_cast<std::size_t>(got);
  }
}

int onSeek(void* user, curl_off_t offset, int origin) {
  auto* ex = static_cast<Exchange*>(user);
  if (origin != SEEK_SET || offset < 0 || offset > ex->bodyLength) return CURL_SEEKFUNC_FAIL;
  ex->sent = offset;
  return CURL_SEEKFUNC_OK;
}

struct SList {
  curl_slist* list = nullptr;
  ~SList() { curl_slist_free_all(list); }
  void add(const std::string& line) { list = curl_slist_append(list, line.c_str()); }
};

bool hasControlChar(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

bool isRetryableCurlCode(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_SSL_CONNECT_ERROR:
      return true;
    default:
      return false;
  }
}

std::chrono::milliseconds backoff(const RetryPolicy& policy, int retry) {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  auto cap = policy.baseDelay * (std::int64_t{1} << std::min(retry, 20));
  cap = std::min<std::chrono::milliseconds>(cap, policy.maxDelay);
  std::uniform_real_distribution<double> share(0.0, 1.0);
  return std::chrono::milliseconds(static_cast<std::int64_t>(share(rng) * static_cast<double>(cap.count())));
}

}  // namespace

const std::string* HttpResponse::header(std::string_view lowerName) const {
  for (const auto& [name, value] : headers) {
    if (name == lowerName) return &value;
  }
  return nullptr;
}

struct Transport::Handle {
  CURL* curl = curl_easy_init();
  ~Handle() {
    if (curl != nullptr) curl_easy_cleanup(curl);
  }
  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
};

Transport::Transport(Config config) : config_(std::move(config)) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Address resolveAddress(const Config& config, const std::string& bucket, const std::string& key) {
  Address out;
  std::string base;  // the endpoint's own path, without its last '/'
  if (!config.endpoint.empty()) {
    std::string_view rest = config.endpoint;
    auto sep = rest.find("://");
    out.scheme = lower(rest.substr(0, sep));
    rest.remove_prefix(sep + 3);
    auto slash = rest.find('/');
    out.host = std::string(rest.substr(0, slash));
    if (slash != std::string_view::npos) base = std::string(rest.substr(slash));
    while (base.ends_with('/')) base.pop_back();
  } else {
    out.scheme = "https";
    out.host.append("s3.").append(config.region).append(awsDomain(config.region));
  }
  // Virtual-hosted only when the bucket name can be a host name (no dots: they would not match a
  // wildcard certificate) below a host name; path style otherwise, whatever the setting asks.
  const bool virtualHosted = !bucket.empty() && isDnsCompatible(bucket) && !isAddressLiteral(out.host) &&
                             (config.addressing == AddressingStyle::virtual_hosted ||
                              (config.addressing == AddressingStyle::automatic && config.endpoint.empty()));
  // Built with append: GCC 12 warns falsely (-Wrestrict) on operator+ with short literals.
  out.path.append(base).append("/");
  if (virtualHosted) {
    out.host.insert(0, bucket + ".");
    out.path.append(key);
  } else if (!bucket.empty()) {
    out.path.append(bucket);
    if (!key.empty()) out.path.append("/").append(key);
  } else {
    out.path.append(key);  // a service path without a bucket (S3 Control's /v20180820/...)
  }
  return out;
}

Transport::~Transport() = default;

std::unique_ptr<Transport::Handle> Transport::acquire() const {
  {
    std::lock_guard lock(poolMutex_);
    if (!pool_.empty()) {
      auto handle = std::move(pool_.back());
      pool_.pop_back();
      return handle;
    }
  }
  return std::make_unique<Handle>();
}

void Transport::release(std::unique_ptr<Handle> handle) const {
  std::lock_guard lock(poolMutex_);
  if (pool_.size() < 8) pool_.push_back(std::move(handle));
}

namespace {

// The body as every attempt sends it: where it starts, how long it is, and its SHA-256 (hashed once).
std::expected<RequestBody, std::string> prepareBody(const HttpRequest& request) {
  RequestBody body;
  if (request.bodyFd < 0) {
    body.length = static_cast<std::int64_t>(request.bodyText.size());
    body.sha256 = sha256Hex(request.bodyText);
    return body;
  }
  struct stat st {};
  const off_t pos = ::lseek(request.bodyFd, 0, SEEK_CUR);
  if (::fstat(request.bodyFd, &st) != 0 || !S_ISREG(st.st_mode) || pos < 0) {
    return std::unexpected("the body must be an open regular file");
  }
  body.offset = pos;
  body.length = std::max<std::int64_t>(0, st.st_size - pos);
  auto hash = sha256HexOfFile(request.bodyFd, body.offset);
  if (!hash) return std::unexpected(hash.error());
  body.sha256 = std::move(*hash);
  return body;
}

// Where a partly written response body is cut back to before a retry; -1 when it cannot be.
off_t responseStart(const HttpRequest& request) {
  if (request.responseFd < 0) return -1;
  struct stat st {};
  if (::fstat(request.responseFd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return ::lseek(request.responseFd, 0, SEEK_CUR);
}

// The options of one exchange on a reset handle. `ex`, `headers` and `errorBuffer` must outlive it.
void setUpHandle(CURL* curl, const Config& config, const std::string& url, const HttpRequest& request, Exchange& ex,
                 curl_slist* headers, char* errorBuffer) {
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onWrite);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(config.connectTimeout.count()));
  // A transfer that moves no byte for the stall time is abandoned (checked about once a second).
  ex.stallTimeout = config.stallTimeout;
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &ex);
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
  if (!config.caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, config.caFile.c_str());
  if (request.method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (request.method == "PUT" || request.method == "POST") {
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(ex.bodyLength));
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, onRead);
    curl_easy_setopt(curl, CURLOPT_READDATA, &ex);
    curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, onSeek);
    curl_easy_setopt(curl, CURLOPT_SEEKDATA, &ex);
    if (request.method == "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "POST");
  } else if (request.method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
}

}  // namespace

std::expected<HttpResponse, Error> Transport::attempt(const char* operation, const HttpRequest& request,
                                                      const RequestBody& body,
                                                      const std::vector<sigv4::Header>& headers, const Address& address,
                                                      const std::string& url, std::int64_t& written) const {
  sigv4::Request signing;
  signing.method = request.method;
  signing.path = address.path;
  signing.query = request.query;
  signing.headers = headers;
  signing.headers.emplace_back("Host", address.host);
  signing.payloadHash = body.sha256;
  sigv4::Options options;
  options.region = config_.region;
  options.service = config_.signingName;
  options.time = std::chrono::system_clock::now();
  sigv4::sign(signing, config_.credentials, options);

  SList headerList;
  for (const auto& [name, value] : signing.headers) {
    headerList.add(value.empty() ? name + ";" : name + ": " + value);
  }
  headerList.add("Expect:");  // no 100-continue round trip before each body

  auto handle = acquire();
  if (handle->curl == nullptr) return std::unexpected(localError(operation, "cannot create a libcurl handle"));
  CURL* curl = handle->curl;
  curl_easy_reset(curl);
  Exchange ex;
  ex.request = &request;
  ex.curl = curl;
  ex.bodyOffset = body.offset;
  ex.bodyLength = body.length;
  std::array<char, CURL_ERROR_SIZE> errorBuffer{};
  setUpHandle(curl, config_, url, request, ex, headerList.list, errorBuffer.data());

  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  written = ex.written;
  if (code == CURLE_OK) {
    release(std::move(handle));
  }  // a handle whose connection failed is dropped with it

  if (!ex.localFailure.empty()) return std::unexpected(localError(operation, ex.localFailure));
  if (code != CURLE_OK) {
    std::string message = errorBuffer[0] != '\0' ? std::string(errorBuffer.data()) : curl_easy_strerror(code);
    const bool timedOut = code == CURLE_OPERATION_TIMEDOUT || ex.stalled;
    if (ex.stalled) {
      message = "no data moved for " + std::to_string(config_.stallTimeout.count()) + " ms";
    }
    if (timedOut) message = "time limit reached: " + message;
    return std::unexpected(timedOut || isRetryableCurlCode(code) ? Error::network(operation, message)
                                                                 : Error::transport(operation, message));
  }
  ex.response.status = status;
  if (status >= 200 && status < 300) return std::move(ex.response);
  return std::unexpected(errorFromResponse(operation, ex.response));
}

std::expected<HttpResponse, Error> Transport::send(const char* operation, const HttpRequest& request,
                                                   SendTrace* trace) const {
  for (const auto& [name, value] : request.headers) {
    if (hasControlChar(name) || hasControlChar(value)) {
      return std::unexpected(localError(operation, "header " + name + " holds a line break or NUL"));
    }
  }
  const auto body = prepareBody(request);
  if (!body) return std::unexpected(localError(operation, body.error()));
  std::vector<sigv4::Header> headers = request.headers;
  if (request.checksumSha256) {
    std::string checksum = base64OfHex(body->sha256);
    headers.emplace_back("x-amz-checksum-sha256", checksum);
    if (trace != nullptr) trace->checksumSha256 = std::move(checksum);
  }
  const off_t sinkStart = responseStart(request);

  const Address address = resolveAddress(config_, request.bucket, request.key);
  const std::string query = sigv4::canonicalQuery(request.query);
  const std::string url = address.scheme + "://" + address.host + sigv4::canonicalPath(address.path, false) +
                          (query.empty() ? "" : "?" + query);

  const int maxAttempts = std::max(1, config_.retry.maxAttempts);
  Error last;
  for (int number = 1; number <= maxAttempts; ++number) {
    if (number > 1) {
      std::this_thread::sleep_for(backoff(config_.retry, number - 1));
      if (sinkStart >= 0) {
        if (::ftruncate(request.responseFd, sinkStart) != 0 || ::lseek(request.responseFd, sinkStart, SEEK_SET) < 0) {
          return std::unexpected(localError(operation, "cannot rewind the response file"));
        }
      }
    }
    std::int64_t written = 0;
    auto response = attempt(operation, request, *body, headers, address, url, written);
    if (response) return response;
    last = std::move(response.error());
    const bool sinkReplayable = request.responseFd < 0 || sinkStart >= 0 || written == 0;
    if (!s3::isRetryable(last) || !sinkReplayable) break;
    // Throttling answers come before any work; a lost answer or a server error may come after it.
    if (trace != nullptr && (last.kind == ErrorKind::Network || last.httpStatus >= 500) && last.code != "SlowDown") {
      trace->earlierAttemptMayHaveApplied = true;
    }
  }
  return std::unexpected(last);
}

Error errorFromResponse(const char* operation, const HttpResponse& response) {
  Error error;
  error.operation = operation;
  error.httpStatus = static_cast<int>(response.status);
  pugi::xml_document doc;
  if (!response.body.empty() && doc.load_buffer(response.body.data(), response.body.size())) {
    pugi::xml_node root = doc.child("Error");
    // STS and S3 Control wrap it: <ErrorResponse><Error>...</Error></ErrorResponse>.
    if (!root) root = doc.child("ErrorResponse").child("Error");
    error.code = root.child_value("Code");
    error.message = root.child_value("Message");
    error.requestId = root.child_value("RequestId");
    if (error.requestId.empty()) error.requestId = doc.child("ErrorResponse").child_value("RequestId");
  }
  if (error.requestId.empty()) {
    if (const auto* id = response.header("x-amz-request-id")) error.requestId = *id;
  }
  if (error.code.empty()) {
    switch (response.status) {
      case 301:
        error.code = "PermanentRedirect";
        break;
      case 304:
        error.code = "NotModified";
        break;
      case 400:
        error.code = "BadRequest";
        break;
      case 403:
        error.code = "Forbidden";
        break;
      case 404:
        error.code = "NotFound";
        break;
      case 409:
        error.code = "Conflict";
        break;
      case 412:
        error.code = "PreconditionFailed";
        break;
      case 429:
        error.code = "TooManyRequests";
        break;
      case 500:
        error.code = "InternalError";
        break;
      case 503:
        error.code = "ServiceUnavailable";
        break;
      default:
        error.code = "HttpError";
        break;
    }
  }
  return error;
}

}  // namespace s3::detail
