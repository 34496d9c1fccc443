// Any text either fails to read or reads to a value that writes and reads back equal.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "runnerclient/json.h"

using namespace runnerclient;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  json::Document document;
  if (parse(text, document)) return 0;

  for (json::Style style : {json::wireStyle, json::Style{true, false}}) {
    std::string written;
    if (json::write(document.root(), style, written)) std::abort();  // read numbers are finite
    json::Document again;
    if (parse(written, again)) std::abort();
    if (!(again.root() == document.root())) std::abort();
    std::string rewritten;
    if (json::write(again.root(), style, rewritten) || rewritten != written) std::abort();
  }
  return 0;
}
