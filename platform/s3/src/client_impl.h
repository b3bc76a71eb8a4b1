#pragma once
// The client's state, shared by the files that define its operations.
#include "s3/client.h"
#include "transport.h"

namespace s3 {

struct Client::Impl {
  explicit Impl(Config config) : transport(std::move(config)) {}
  detail::Transport transport;
};

}  // namespace s3
