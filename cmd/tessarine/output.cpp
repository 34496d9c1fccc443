#include "output.h"

#include <string>

namespace tessarine {
namespace {

runnerclient::json::Style printStyle(bool compact) {
  return {.indent = !compact, .escapeHTML = false};
}

// Results can be tens of MiB: the text is built once and written from where it was
// built, newline included.
template <typename Append>
Error writeLine(Writer& out, Append append) {
  std::string text;
  if (Error error = append(text)) return error;
  text += '\n';
  return out.write(text);
}

}  // namespace

Error writeJSON(Writer& out, runnerclient::json::Value value, bool compact) {
  return writeLine(out, [&](std::string& text) {
    return runnerclient::json::write(value, printStyle(compact), text);
  });
}

Error writeJSON(Writer& out, const runnerclient::Response& response, bool compact) {
  return writeLine(out, [&](std::string& text) {
    return runnerclient::writeResponse(response, printStyle(compact), text);
  });
}

}  // namespace tessarine
