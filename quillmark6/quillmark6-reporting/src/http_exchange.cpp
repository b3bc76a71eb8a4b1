#include "http_exchange.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

namespace reporting::detail {
namespace {

struct CurlUrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlCharDeleter {
  void operator()(char* p) const { curl_free(p); }
};
struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

std::string urlPart(CURLU* u, CURLUPart part) {
  char* raw = nullptr;
  if (curl_url_get(u, part, &raw, 0) != CURLUE_OK || raw == nullptr) return {};
  std::unique_ptr<char, CurlCharDeleter> owned(raw);
  return std::string(raw);
}

// Debian's libcurl only knows Debian's bundle path; other systems keep theirs elsewhere.
std::string caBundle() {
  if (const char* env = std::getenv("SSL_CERT_FILE"); env != nullptr && *env != '\0') return env;
  for (const char* candidate : {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt"}) {
    std::error_code ec;
    if (std::filesystem::exists(candidate, ec)) return candidate;
  }
  return {};
}

struct Sink {
  std::string body;
  bool overflow = false;
};

size_t writeBody(char* data, size_t size, size_t count, void* userdata) {
  auto* sink = static_cast<Sink*>(userdata);
  const size_t n = size * count;
  if (sink->body.size() + n > maxAnswerBytes) {
    sink->overflow = true;
    return 0;  // makes libcurl stop with a write error
  }
  sink->body.append(data, n);
  return n;
}

struct Source {
  std::string_view data;
  size_t offset = 0;
};

size_t readBody(char* buffer, size_t size, size_t count, void* userdata) {
  auto* src = static_cast<Source*>(userdata);
  const size_t n = std::min(size * count, src->data.size() - src->offset);
  std::copy_n(src->data.data() + src->offset, n, buffer);
  src->offset += n;
  return n;
}

HttpFailure failure(HttpFailure::Stage stage, std::string text, ErrorCode code = ErrorCode::failure) {
  return HttpFailure{stage, Error{std::move(text), code}};
}

}  // namespace

void initialiseCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::expected<void, Error> checkAddress(std::string_view url) {
  std::unique_ptr<CURLU, CurlUrlDeleter> u(curl_url());
  if (!u) return std::unexpected(makeError("out of memory"));
  const std::string text(url);
  if (text.empty()) return std::unexpected(makeError("empty address"));
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
    return std::unexpected(makeError("malformed address"));
  }
  std::string scheme = urlPart(u.get(), CURLUPART_SCHEME);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (scheme == "https") return {};
  if (scheme == "http") {
    const std::string host = urlPart(u.get(), CURLUPART_HOST);
    if (host == "127.0.0.1" || host == "localhost" || host == "[::1]") return {};
    return std::unexpected(makeError("plain http is allowed only to the local host; use https"));
  }
  return std::unexpected(makeError("unsupported address scheme \"" + scheme + "\"; use https"));
}

namespace {

using Headers = std::unique_ptr<curl_slist, SlistDeleter>;

std::expected<Headers, HttpFailure> headerList(const std::vector<std::string>& lines) {
  Headers list;
  for (const auto& line : lines) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr)
      return std::unexpected(failure(HttpFailure::Stage::create, "cannot allocate request headers"));
    static_cast<void>(list.release());
    list.reset(grown);
  }
  return list;
}

// What one transfer reads from and writes to; lives until the handle is done with it.
struct Transfer {
  Sink sink;
  Source source;
  char errors[CURL_ERROR_SIZE] = {};
};

// Points the handle at the request: only http and https, the CA bundle this system keeps, the time
// limit, and the body sent as a POST or an upload (PUT).
bool configure(CURL* c, const HttpRequest& request, curl_slist* headers, const std::string& ca,
               std::chrono::milliseconds limit, Transfer& transfer) {
  bool ok = curl_easy_setopt(c, CURLOPT_URL, request.url.c_str()) == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count())) == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_ERRORBUFFER, transfer.errors) == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, writeBody) == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer.sink) == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers) == CURLE_OK;
  if (!ca.empty()) ok = ok && curl_easy_setopt(c, CURLOPT_CAINFO, ca.c_str()) == CURLE_OK;
  const auto size = static_cast<curl_off_t>(request.body.size());
  if (request.method == HttpRequest::Method::post) {
    ok = ok && curl_easy_setopt(c, CURLOPT_POST, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data()) == CURLE_OK;
    return ok && curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, size) == CURLE_OK;
  }
  ok = ok && curl_easy_setopt(c, CURLOPT_UPLOAD, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_READFUNCTION, readBody) == CURLE_OK;
  ok = ok && curl_easy_setopt(c, CURLOPT_READDATA, &transfer.source) == CURLE_OK;
  return ok && curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, size) == CURLE_OK;
}

// Runs the multi handle's transfers until they end or the context ends them (its error, then).
std::optional<Error> drive(CURLM* multi, const Context& ctx) {
  // Wakes the poll below at once when the caller cancels; destroyed before the multi handle.
  std::stop_callback wake(ctx.token(), [multi] { curl_multi_wakeup(multi); });
  int running = 1;
  while (true) {
    if (curl_multi_perform(multi, &running) != CURLM_OK || running == 0) return std::nullopt;
    if (auto ended = ctx.err()) return ended;
    auto wait = std::chrono::milliseconds(1000);
    if (const auto deadline = ctx.deadline()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Context::Clock::now());
      wait = std::clamp(left, std::chrono::milliseconds(0), wait);
    }
    if (curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr) != CURLM_OK) return std::nullopt;
  }
}

// The result libcurl gave the handle, then takes it off the multi handle.
CURLcode finish(CURLM* multi, CURL* c) {
  CURLcode result = CURLE_FAILED_INIT;
  int queued = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == c) result = msg->data.result;
  }
  curl_multi_remove_handle(multi, c);
  return result;
}

// The answer, or which stage failed and why.
std::expected<HttpResponse, HttpFailure> answer(CURL* c, CURLcode result, Transfer& transfer) {
  using Stage = HttpFailure::Stage;
  if (transfer.sink.overflow) {
    return std::unexpected(failure(Stage::read, "answer larger than " + std::to_string(maxAnswerBytes) + " bytes"));
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (result != CURLE_OK) {
    std::string text =
        transfer.errors[0] != '\0' ? std::string(transfer.errors) : std::string(curl_easy_strerror(result));
    // Once a status line has arrived, what failed was reading the answer.
    return std::unexpected(failure(status != 0 ? Stage::read : Stage::execute, std::move(text)));
  }
  return HttpResponse{status, std::move(transfer.sink.body)};
}

}  // namespace

std::expected<HttpResponse, HttpFailure> exchange(const HttpRequest& request, const Context& ctx,
                                                  std::chrono::milliseconds limit) {
  using Stage = HttpFailure::Stage;
  if (auto bad = checkAddress(request.url); !bad) return std::unexpected(HttpFailure{Stage::create, bad.error()});
  if (auto ended = ctx.err()) return std::unexpected(HttpFailure{Stage::execute, *ended});

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) return std::unexpected(failure(Stage::create, "cannot allocate an HTTP handle"));
  auto headers = headerList(request.headers);
  if (!headers) return std::unexpected(headers.error());

  Transfer transfer;
  transfer.source.data = request.body;
  if (!configure(easy.get(), request, headers->get(), caBundle(), limit, transfer) ||
      curl_multi_add_handle(multi.get(), easy.get()) != CURLM_OK) {
    return std::unexpected(failure(Stage::create, "cannot set up the HTTP request"));
  }
  const std::optional<Error> ended = drive(multi.get(), ctx);
  const CURLcode result = finish(multi.get(), easy.get());
  if (ended) return std::unexpected(HttpFailure{Stage::execute, *ended});
  return answer(easy.get(), result, transfer);
}

}  // namespace reporting::detail
