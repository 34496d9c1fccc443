/*
 * Prints a bare JSON value or a whole response envelope in one shared style, with a newline after
 * it.
 */
#include "output.h"

namespace tessarine {
namespace {

runnerclient::json::Style printStyle(bool compact) {
  return {.indent = !compact, .escapeHTML = false};
}

}  // namespace

Error writeJSON(Writer& out, runnerclient::json::Value value, bool compact) {
  return runnerclient::json::write(value, printStyle(compact), out, "\n");
}

Error writeJSON(Writer& out, const runnerclient::Response& response, bool compact) {
  return runnerclient::writeResponse(response, printStyle(compact), out, "\n");
}

}  // namespace tessarine
