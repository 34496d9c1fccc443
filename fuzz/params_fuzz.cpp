// The --params decoding: an object or null reads; everything else fails cleanly.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "runnerclient/json.h"

using namespace runnerclient;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  json::Document document;
  Error error = json::parseObject(text, "parameter object", document);
  json::Kind kind = document.root().kind();
  if (!error && kind != json::Kind::Object && kind != json::Kind::Null) std::abort();
  if (error && error.text().empty()) std::abort();
  return 0;
}
