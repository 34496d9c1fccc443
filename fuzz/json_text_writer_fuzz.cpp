// Printing a value straight from the text it arrived in gives, byte for byte, what
// printing it once built gives: in every style, whole, streamed and inside a record, and
// as a response's result. Both the input itself and valid text made from it are tried.
// Streamed, arrays are printed in segments between marks that the first byte sets a few
// bytes apart, so that the small texts here are split at every kind of element.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "runnerclient/json/internal/text_index.h"
#include "support/text_path.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  runnerclient::detail::elementMarkSpacing = size == 0 ? 1 : 1 + data[0] % 48;
  for (const std::string& text : {std::string(bytes), testing_support::textFromBytes(bytes)}) {
    std::string difference = testing_support::textPathDifference(text);
    if (!difference.empty()) {
      std::fprintf(stderr, "text: %s\n%s\n", text.c_str(), difference.c_str());
      std::abort();
    }
  }
  return 0;
}
