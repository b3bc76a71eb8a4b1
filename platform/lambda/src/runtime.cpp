/*
 * Implements the invocation loop over libcurl. Run() builds a client from the environment and
 * calls ServeOne() again and again; that takes an invocation from Next(), runs the handler and
 * posts its result to a path containing the same request id. Requests pass through
 * Impl::perform(), which fills an Exchange by way of the two callbacks and reports transport
 * failures, while its callers judge the HTTP status. A client has one curl handle, so its calls
 * must not overlap. Errors travel back as values up to Run(), which decides between another round
 * and ending the process.
 */
#include "lambda/runtime.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

namespace lambda {
namespace {

constexpr const char* kApiVersion = "/2018-06-01";
constexpr const char* kTraceVariable = "_X_AMZN_TRACE_ID";

struct CurlListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, CurlListDeleter>;

// curl_slist_append() copies each line, so the strings may go once this returns. When it fails it
// leaves the old list alone, which therefore has to be freed here; the result is then null, as it
// is for no lines at all.
HeaderList makeHeaders(std::initializer_list<std::string> lines) {
  curl_slist* list = nullptr;
  for (const auto& line : lines) {
    curl_slist* grown = curl_slist_append(list, line.c_str());
    if (grown == nullptr) {
      curl_slist_free_all(list);
      return HeaderList(nullptr);
    }
    list = grown;
  }
  return HeaderList(list);
}

// The status stays 0 until the transfer has succeeded; body and headers fill up while it runs.
struct Exchange {
  long status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // names lower-cased
};

// libcurl may deliver a body in several pieces, hence the append. Returning anything but the
// number of bytes received would make it abort the transfer.
std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<Exchange*>(user)->body.append(data, size * count);
  return size * count;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  // The line comes without a terminating null, so its length has to be taken from the arguments.
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    exchange.headers.clear();  // a new response (after an interim one) starts
    return size * count;
  }
  const auto colon = line.find(':');
  // Among others, the blank line that closes the header block has no colon and is passed over.
  if (colon == std::string_view::npos) return size * count;
  std::string name(line.substr(0, colon));
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Trims the blanks after the colon and the line end: "Lambda-Runtime-Deadline-Ms:
  // 4102444800000\r\n" is stored as "lambda-runtime-deadline-ms" with the value "4102444800000".
  // When a name is repeated, the last value wins.
  auto value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) {
    value.remove_suffix(1);
  }
  exchange.headers.insert_or_assign(std::move(name), std::string(value));
  return size * count;
}

// A status the API answered instead of success; 500 is the API's own failure, not to be retried.
Error refusal(const std::string& path, const Exchange& exchange) {
  // Only the first 512 bytes of the answer are quoted, which bounds the message Run() prints.
  return Error{"runtime API " + path + ": HTTP " + std::to_string(exchange.status) + " " + exchange.body.substr(0, 512),
               exchange.status == 500};
}

// Gives an empty string for an absent header, and `name` must be in lower case to match the stored
// keys. Next() relies on this: an empty id is refused and an empty deadline becomes max().
std::string header(const Exchange& exchange, const std::string& name) {
  const auto it = exchange.headers.find(name);
  return it == exchange.headers.end() ? std::string() : it->second;
}

std::chrono::system_clock::time_point parseDeadline(std::string_view text) {
  long long ms = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
  // The whole text has to be one non-negative number. "soon", "12x", "-5" and a value too large
  // for long long all count as no deadline, so a bad header does not cost the invocation.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || ms < 0) {
    return std::chrono::system_clock::time_point::max();
  }
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms));
}

// The id goes into the path of the answer, so only the characters of Lambda's ids are accepted.
bool isSafeRequestId(std::string_view id) {
  // "../../init/error" fails on its slashes. ".." consists of accepted characters, so it needs the
  // separate test at the end; as a path segment it would lead to another resource.
  return !id.empty() && id.size() <= 256 &&
         std::all_of(id.begin(), id.end(),
                     [](char c) {
                       return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_' || c == '.';
                     }) &&
         id != "." && id != "..";
}

// Clients may be constructed on several threads; call_once makes the others wait until the global
// set-up is done.
void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::chrono::milliseconds Invocation::remaining() const {
  const auto now = std::chrono::system_clock::now();
  if (deadline <= now) return std::chrono::milliseconds(0);
  // max() stands for no deadline, so it is passed on as max() and not turned into a long but
  // finite wait.
  if (deadline == std::chrono::system_clock::time_point::max()) return std::chrono::milliseconds::max();
  // The cast rounds towards zero: 1.9 ms left is reported as 1 ms, never more than there is.
  return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
}

std::string ErrorBody(const InvocationError& error) {
  const nlohmann::json body = {
      {"errorMessage", error.message}, {"errorType", error.type}, {"stackTrace", nlohmann::json::array()}};
  // With the `replace` handler, invalid UTF-8 in a message becomes the replacement character. The
  // default handler would throw, and the error report would be lost.
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

struct RuntimeClient::Impl {
  std::string baseUrl;
  CURL* curl = nullptr;  // one handle for the life of the process keeps the connection open

  explicit Impl(std::string endpoint) : baseUrl("http://" + std::move(endpoint) + kApiVersion) {
    initCurlOnce();
    curl = curl_easy_init();
  }
  ~Impl() {
    if (curl != nullptr) curl_easy_cleanup(curl);
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // One HTTP exchange. `body` is sent as a POST when given, otherwise the request is a GET.
  std::expected<Exchange, Error> perform(const std::string& path, const std::string_view* body,
                                         const HeaderList& headers) {
    if (curl == nullptr) return std::unexpected(Error{"could not create an HTTP handle"});
    // The reset also drops the previous request's POST mode and its pointers to a body and header
    // list that may be gone by now. Options therefore have to be set afresh for each request.
    curl_easy_reset(curl);  // keeps the open connection
    Exchange exchange;
    const std::string url = baseUrl + path;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Keeps libcurl from using signals for its timeouts, which is unsuitable in a program with
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");  // the API is local; a proxy variable must not reroute it
    curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 5000L);
    // No overall time limit: /next waits until an invocation arrives.
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
    if (body != nullptr) {
      curl_easy_setopt(curl, CURLOPT_POST, 1L);
      // libcurl does not copy the data given as POSTFIELDS, so the caller's body has to outlive
      // the transfer. The explicit size allows null bytes and a string_view without a terminator.
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->data());
    }
    if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    const CURLcode rc = curl_easy_perform(curl);
    // Only transport failures end here, with `fatal` left false. A 4xx or 5xx answer is still
    // CURLE_OK, and the caller has to look at the status.
    if (rc != CURLE_OK) {
      return std::unexpected(Error{"runtime API " + path + ": " + curl_easy_strerror(rc)});
    }
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &exchange.status);
    return exchange;
  }

  std::expected<void, Error> post(const std::string& path, std::string_view body, const HeaderList& headers) {
    auto exchange = perform(path, &body, headers);
    if (!exchange) return std::unexpected(exchange.error());
    // Any 2xx counts as accepted: 202 succeeds, while 413 becomes an error carrying the answer's
    // text.
    if (exchange->status < 200 || exchange->status >= 300) return std::unexpected(refusal(path, *exchange));
    return {};
  }

  std::expected<void, Error> postError(const std::string& path, const InvocationError& error) {
    // "Expect:" stops libcurl from waiting for a 100 Continue before large bodies.
    const auto headers = makeHeaders({"Content-Type: application/vnd.aws.lambda.error+json",
                                      "Expect:", "Lambda-Runtime-Function-Error-Type: " + error.type});
    return post(path, ErrorBody(error), headers);
  }
};

RuntimeClient::RuntimeClient(std::string endpoint) : impl_(std::make_unique<Impl>(std::move(endpoint))) {}
// The destructor and moves are defined here because unique_ptr needs the complete Impl to destroy
// it. A moved-from client has no Impl left and may only be assigned to or destroyed.
RuntimeClient::~RuntimeClient() = default;
RuntimeClient::RuntimeClient(RuntimeClient&&) noexcept = default;
RuntimeClient& RuntimeClient::operator=(RuntimeClient&&) noexcept = default;

std::expected<RuntimeClient, Error> RuntimeClient::FromEnvironment() {
  const char* endpoint = std::getenv("AWS_LAMBDA_RUNTIME_API");
  if (endpoint == nullptr || *endpoint == '\0') {
    return std::unexpected(
        Error{"AWS_LAMBDA_RUNTIME_API is not set; this program runs inside AWS Lambda "
              "or under lambda-emulator"});
  }
  return RuntimeClient(endpoint);
}

std::expected<Invocation, Error> RuntimeClient::Next() {
  const HeaderList none;
  auto exchange = impl_->perform("/runtime/invocation/next", nullptr, none);
  if (!exchange) return std::unexpected(exchange.error());
  if (exchange->status != 200) return std::unexpected(refusal("/runtime/invocation/next", *exchange));
  Invocation invocation;
  invocation.requestId = header(*exchange, "lambda-runtime-aws-request-id");
  // PostResponse() and PostError() put the id into their path as it is, so it has to be checked
  // here, before the handler runs.
  if (!isSafeRequestId(invocation.requestId)) {
    return std::unexpected(
        Error{"runtime API /runtime/invocation/next: missing or malformed "
              "Lambda-Runtime-Aws-Request-Id"});
  }
  invocation.deadline = parseDeadline(header(*exchange, "lambda-runtime-deadline-ms"));
  invocation.functionArn = header(*exchange, "lambda-runtime-invoked-function-arn");
  invocation.traceId = header(*exchange, "lambda-runtime-trace-id");
  invocation.payload = std::move(exchange->body);
  return invocation;
}

std::expected<void, Error> RuntimeClient::PostResponse(std::string_view requestId, std::string_view body) {
  const auto headers = makeHeaders({"Content-Type: application/json", "Expect:"});
  return impl_->post("/runtime/invocation/" + std::string(requestId) + "/response", body, headers);
}

std::expected<void, Error> RuntimeClient::PostError(std::string_view requestId, const InvocationError& error) {
  return impl_->postError("/runtime/invocation/" + std::string(requestId) + "/error", error);
}

std::expected<void, Error> RuntimeClient::PostInitError(const InvocationError& error) {
  return impl_->postError("/runtime/init/error", error);
}

std::expected<void, Error> RuntimeClient::ServeOne(const Handler& handler) {
  auto invocation = Next();
  if (!invocation) return std::unexpected(invocation.error());
  // Replaced on every way through the try block below; it starts as an error because a
  // default-constructed result would be a successful empty response.
  HandlerResult result = std::unexpected(InvocationError{"handler produced no result", "Runtime.HandlerError"});
  // Invocations are served one at a time, so the variable always names the current one.
  if (invocation->traceId.empty()) {
    ::unsetenv(kTraceVariable);
  } else {
    ::setenv(kTraceVariable, invocation->traceId.c_str(), 1);
  }
  try {
    result = handler(*invocation);
  } catch (const std::exception& e) {
    result = std::unexpected(InvocationError{e.what(), "Runtime.UnhandledException"});
  } catch (...) {
    result = std::unexpected(InvocationError{"unknown exception", "Runtime.UnhandledException"});
  }
  // If posting the response fails, that failure goes to the caller; no error report is posted for
  // the same invocation.
  if (result) return PostResponse(invocation->requestId, *result);
  return PostError(invocation->requestId, result.error());
}

void Run(const Handler& handler) {
  auto client = RuntimeClient::FromEnvironment();
  if (!client) {
    std::fprintf(stderr, "lambda runtime: %s\n", client.error().message.c_str());
    std::exit(EXIT_FAILURE);
  }
  // A few retries ride out a restarting API; after that a fresh process is the better cure.
  constexpr int kMaxConsecutiveFailures = 3;
  // Counts failures in a row: a served round sets it back to 0. An error reported by the handler
  // counts as served once its report has been accepted.
  int failures = 0;
  for (;;) {
    auto served = client->ServeOne(handler);
    if (served) {
      failures = 0;
      continue;
    }
    std::fprintf(stderr, "lambda runtime: %s\n", served.error().message.c_str());
    if (served.error().fatal) std::exit(EXIT_FAILURE);
    // The first failure waits 100 ms and the second 200 ms; the third ends the process without a
    // further wait.
    if (++failures >= kMaxConsecutiveFailures) std::exit(EXIT_FAILURE);
    std::this_thread::sleep_for(std::chrono::milliseconds(100 * failures));
  }
}

}  // namespace lambda
