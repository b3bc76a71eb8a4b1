// A whole in-memory optimisation through the C interface on any bytes: a record always comes back,
// a success keeps a decodable input decodable at its dimensions, a failure carries a message.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"
#include "quillmark6.h"
#include "verification/verification.h"

namespace fuzz {

template <class Input, class Output>
void check_whole_run(const std::uint8_t* data, std::size_t size, Output* (*optimize)(const Input*),
                     void (*release)(Output*)) {
  Input input{};
  input.data = data;
  input.size = static_cast<std::int64_t>(size);
  input.quality = static_cast<quillmark6_quality>(size % 3);
  Output* output = optimize(&input);
  FUZZ_CHECK(output != nullptr);
  if (output->total.status_code == QUILLMARK6_STATUS_OK) {
    FUZZ_CHECK(output->data != nullptr && output->size > 0);
    // The in-memory call does not verify (the file call does), so an input that never decoded
    // may come back with only its metadata gone; one that decoded must still decode, same size.
    auto before = native::decode_to_rgba(bytes(data, size));
    if (before) {
      auto after = native::decode_to_rgba(std::span(output->data, static_cast<std::size_t>(output->size)));
      FUZZ_CHECK(after.has_value());
      FUZZ_CHECK(after->width == before->width && after->height == before->height);
    }
  } else {
    FUZZ_CHECK(output->total.error_message != nullptr);
  }
  release(output);
}

}  // namespace fuzz
