#include "output.h"

namespace tessarine {
namespace {

runnerclient::json::Style printStyle(bool compact) {
  return {.indent = !compact, .escapeHTML = false};
}

// Results can be tens of MiB: the text goes to `out` in bounded pieces as it is
// written, so memory stays bounded, and every piece is out, in order, before any later
// diagnostic. A small value and its newline are still one write.
runnerclient::json::Sink sinkTo(Writer& out) {
  return [&out](std::string_view piece) { return out.write(piece); };
}

}  // namespace

Error writeJSON(Writer& out, runnerclient::json::Value value, bool compact) {
  return runnerclient::json::write(value, printStyle(compact), sinkTo(out), "\n");
}

Error writeJSON(Writer& out, const runnerclient::Response& response, bool compact) {
  return runnerclient::writeResponse(response, printStyle(compact), sinkTo(out), "\n");
}

}  // namespace tessarine
