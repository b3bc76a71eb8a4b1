#pragma once

// One HTTP exchange over libcurl that honours a Context and a time limit.

#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "reporting/context.h"
#include "reporting/error.h"

namespace reporting::detail {

struct HttpRequest {
  enum class Method { post, put };
  Method method = Method::post;
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string_view body;
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

struct HttpFailure {
  enum class Stage { create, execute, read };
  Stage stage = Stage::execute;
  Error error;
};

// Largest answer body accepted; the service answers with a few hundred bytes.
inline constexpr std::size_t maxAnswerBytes = 1 << 20;

// Only https leaves the machine: plain http is accepted for the local host alone, so neither the
// credential nor report data ever crosses a network in clear, and no other scheme (file:, ...)
// that a peer might hand out is ever followed.
std::expected<void, Error> checkAddress(std::string_view url);

std::expected<HttpResponse, HttpFailure> exchange(const HttpRequest& request, const Context& ctx,
                                                  std::chrono::milliseconds limit);

void initialiseCurlOnce();

}  // namespace reporting::detail
