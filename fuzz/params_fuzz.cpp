// The --params decoding: an object or null reads; everything else fails cleanly. Read in
// place (as the tool reads its argument) it is the same as read from a copy.
#include <cstdint>
#include <cstdlib>
#include <string>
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

  json::Document inPlace;
  Error inPlaceError = json::parseObject(text, nullptr, "parameter object", inPlace);
  if (inPlaceError.text() != error.text()) std::abort();
  std::string copied, kept;
  if (json::write(document.root(), json::wireStyle, copied) || json::write(inPlace.root(), json::wireStyle, kept)) {
    std::abort();
  }
  if (copied != kept) std::abort();
  return 0;
}
