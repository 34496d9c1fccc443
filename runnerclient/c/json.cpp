/*
 * Builds the whole JSON string first, then copies it out only if it fits.
 */
#include <cstring>
#include <new>
#include <string>

#include "runnerclient/c/internal/handles.h"
#include "runnerclient/json.h"

namespace json = runnerclient::json;

extern "C" {

size_t runnerclient_json_quote(const char* text, char* buffer, size_t capacity) {
  if (!text) return 0;
  try {
    json::Document document;
    std::string written;
    if (json::write(document.string(text), runnerclient::detail::cStyle, written)) return 0;
    // The text ab becomes 4 bytes with its quotes, so it needs capacity 5 for the NUL.
    if (written.size() < capacity) std::memcpy(buffer, written.c_str(), written.size() + 1);
    return written.size();
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

}  // extern "C"
