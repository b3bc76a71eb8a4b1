#include "dispatcher.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <random>

namespace emulator {
namespace {

std::string randomHex(std::size_t digits) {
  static std::mutex mu;
  static std::mt19937_64 rng{std::random_device{}()};
  static constexpr char kHex[] = "0123456789abcdef";
  std::lock_guard lock(mu);
  std::string out;
  for (std::size_t i = 0; i < digits; ++i) out += kHex[rng() & 0xF];
  return out;
}

std::string newRequestId() {
  auto hex = randomHex(32);
  hex[12] = '4';  // version 4 UUID
  hex[16] = "89ab"[hex[16] % 4];
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

std::string newTraceId() {
  char epoch[16];
  std::snprintf(epoch, sizeof epoch, "%08llx",
                static_cast<unsigned long long>(std::chrono::duration_cast<std::chrono::seconds>(
                                                    std::chrono::system_clock::now().time_since_epoch())
                                                    .count()));
  return std::string("Root=1-") + epoch + "-" + randomHex(24) + ";Parent=" + randomHex(16) + ";Sampled=0";
}

}  // namespace

std::string errorObject(std::string_view message, std::string_view type) {
  const nlohmann::json body = {{"errorMessage", message}, {"errorType", type}};
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Dispatcher::Dispatcher(FunctionProcess& function, std::chrono::milliseconds timeout, std::string functionName)
    : function_(function),
      timeout_(timeout),
      functionArn_("arn:aws:lambda:us-east-1:012345678912:function:" + functionName) {}

std::expected<void, std::string> Dispatcher::startLocked() {
  ++generation_;
  cv_.notify_all();  // /next calls of an earlier process give up
  return function_.Start();
}

std::expected<void, std::string> Dispatcher::StartFunction() {
  std::lock_guard lock(mu_);
  if (function_.running()) return {};
  return startLocked();
}

void Dispatcher::finishLocked(Pending& pending, std::string body, bool failed) {
  if (pending.outcome) return;
  pending.outcome = Outcome{pending.id, std::move(body), failed ? "Unhandled" : ""};
  cv_.notify_all();
}

Outcome Dispatcher::Invoke(std::string payload) {
  auto pending = std::make_shared<Pending>();
  pending->id = newRequestId();
  pending->payload = std::move(payload);
  std::unique_lock lock(mu_);
  if (draining_ || stopping_) {
    return Outcome{pending->id, errorObject("the emulator is shutting down", "Emulator.Stopping"), "Unhandled"};
  }
  queue_.push_back(pending);
  cv_.wait(lock, [&] { return stopping_ || draining_ || (queue_.front() == pending && !current_); });
  if (stopping_ || draining_) {
    queue_.erase(std::find(queue_.begin(), queue_.end(), pending));
    cv_.notify_all();
    return Outcome{pending->id, errorObject("the emulator is shutting down", "Emulator.Stopping"), "Unhandled"};
  }
  queue_.pop_front();
  current_ = pending;
  const auto started = std::chrono::steady_clock::now();
  std::fprintf(stderr, "START RequestId: %s Version: $LATEST\n", pending->id.c_str());
  pending->deadline = started + timeout_;
  pending->wallDeadline = std::chrono::system_clock::now() + timeout_;
  if (!function_.running()) {
    pending->startedForIt = true;
    if (auto ok = startLocked(); !ok)
      finishLocked(*pending, errorObject(ok.error(), "Runtime.InvalidEntrypoint"), true);
  }
  cv_.notify_all();
  cv_.wait_until(lock, pending->deadline, [&] { return pending->outcome.has_value(); });
  if (!pending->outcome) {
    char message[96];
    std::snprintf(message, sizeof message, "Task timed out after %.2f seconds",
                  static_cast<double>(timeout_.count()) / 1000.0);
    finishLocked(*pending, errorObject(message, "Sandbox.Timedout"), true);
    // As on Lambda, a timed-out function is not trusted with the next invocation.
    function_.KillAndReap();
  }
  current_.reset();
  cv_.notify_all();
  const auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started);
  std::fprintf(stderr, "END RequestId: %s\nREPORT RequestId: %s\tDuration: %.2f ms%s\n", pending->id.c_str(),
               pending->id.c_str(), elapsed.count(), pending->outcome->functionError.empty() ? "" : "\t(failed)");
  return *pending->outcome;
}

std::optional<Handout> Dispatcher::Next() {
  std::unique_lock lock(mu_);
  const auto generation = generation_;
  cv_.wait(lock, [&] {
    return stopping_ || generation_ != generation || (current_ && !current_->handedOut && !current_->outcome);
  });
  if (stopping_ || generation_ != generation) return std::nullopt;
  current_->handedOut = true;
  return Handout{current_->id, current_->payload, current_->wallDeadline, functionArn_, newTraceId()};
}

PostStatus Dispatcher::Respond(std::string_view requestId, std::string body) {
  std::lock_guard lock(mu_);
  if (!current_ || !current_->handedOut || current_->outcome || current_->id != requestId) {
    return PostStatus::unknownRequest;
  }
  if (body.size() > kMaxResponseBytes) {
    finishLocked(*current_,
                 errorObject("Response payload size (" + std::to_string(body.size()) +
                                 " bytes) exceeded maximum allowed payload size (" + std::to_string(kMaxResponseBytes) +
                                 " bytes).",
                             "Function.ResponseSizeTooLarge"),
                 true);
    return PostStatus::tooLarge;
  }
  finishLocked(*current_, std::move(body), false);
  return PostStatus::accepted;
}

PostStatus Dispatcher::Fail(std::string_view requestId, std::string errorBody) {
  std::lock_guard lock(mu_);
  if (!current_ || !current_->handedOut || current_->outcome || current_->id != requestId) {
    return PostStatus::unknownRequest;
  }
  finishLocked(*current_, std::move(errorBody), true);
  return PostStatus::accepted;
}

void Dispatcher::InitError(std::string errorBody) {
  std::lock_guard lock(mu_);
  std::fprintf(stderr, "lambda-emulator: the function failed to initialise: %s\n", errorBody.c_str());
  if (current_) finishLocked(*current_, std::move(errorBody), true);
}

void Dispatcher::FunctionExited(int waitStatus) {
  std::lock_guard lock(mu_);
  const auto how = describeStatus(waitStatus);
  std::fprintf(stderr, "lambda-emulator: the function exited (%s)\n", how.c_str());
  if (!current_ || current_->outcome) return;
  if (!current_->handedOut && !current_->startedForIt && !draining_) {
    // An idle process ended just as this invocation came: start a fresh one for it, once.
    current_->startedForIt = true;
    if (auto ok = startLocked(); !ok)
      finishLocked(*current_, errorObject(ok.error(), "Runtime.InvalidEntrypoint"), true);
    return;
  }
  finishLocked(*current_, errorObject("Runtime exited with error: " + how, "Runtime.ExitError"), true);
}

void Dispatcher::Drain() {
  std::lock_guard lock(mu_);
  draining_ = true;
  cv_.notify_all();
}

void Dispatcher::Shutdown() {
  std::lock_guard lock(mu_);
  stopping_ = true;
  if (current_) finishLocked(*current_, errorObject("the emulator is shutting down", "Emulator.Stopping"), true);
  cv_.notify_all();
}

}  // namespace emulator
