#include "quillmark6/outcome.h"

namespace quillmark6 {

std::string_view outcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::Optimized:
      return "optimised";
    case Outcome::Already:
      return "already";
    case Outcome::Enough:
      return "enough";
    case Outcome::Skipped:
      return "skipped";
    case Outcome::Failed:
      break;
    case Outcome::TimedOut:
      return "TimedOut";
  }
  return "failed";
}

}  // namespace quillmark6
