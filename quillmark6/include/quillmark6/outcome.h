// What became of one file or object: the one vocabulary from the engine up to the command line,
// the metrics and Batch Operations. Each layer uses the values that can happen in it.
#pragma once

#include <string_view>

namespace quillmark6 {

enum class Outcome {
  // Made smaller and written back.
  Optimized,
  // Done before. The engine: an optimiser's marker in the file (status 19), or a result no smaller
  // than the file. An object: the function's own output (its marker, its recent write, or the
  // write of another delivery), which is not counted.
  Already,
  // Not worth the work (status 52, or a saving under 1%); the engine's word only.
  Enough,
  // Left alone on purpose: size limits, not an image, refused by the engine (for whatever reason
  // the engine gives: an object knows no Already or Enough of the engine's).
  Skipped,
  // Something went wrong.
  Failed,
  // Stopped, untouched, because the rest of its work would not have ended before the deadline.
  TimedOut,
};

// The value of the metrics' Outcome dimension: "optimised", "skipped", "failed", "TimedOut";
// "already" and "enough" for the two values the metrics never see.
std::string_view outcomeName(Outcome outcome);

}  // namespace quillmark6
