// Number text made from the input reads as strtod reads it, bit for bit, or fails where
// strtod overflows, and prints from its text as from its double; the input's first eight
// bytes, taken as a double, print as std::to_chars's shortest digits do, and printed with
// 16 to 19 digits print from that text as from the double it reads as.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runnerclient/json/internal/numbers.h"
#include "support/printed_by_to_chars.h"

using namespace runnerclient::detail;

namespace {

void differ(const char* what, const std::string& input, const std::string& expected, const std::string& got) {
  std::fprintf(stderr, "%s differs for %s\nexpected: %s\ngot:      %s\n", what, input.c_str(), expected.c_str(), got.c_str());
  std::abort();
}

// Valid number text: a sign, whole digits, a fraction and an exponent as the first byte
// chooses, each digit one input byte; mostly digits near the ends of their range, where
// the rounding is decided.
std::string numberText(const std::uint8_t* data, std::size_t size) {
  std::uint8_t form = data[0];
  std::size_t k = 1;
  auto digit = [&] { return k < size ? static_cast<char>('0' + data[k++] % 10) : '0'; };
  auto length = [&](std::size_t most) { return k < size ? data[k++] % most : 0; };
  std::string text = form & 1 ? "-" : "";
  std::size_t whole = 1 + length(24);
  char first = digit();
  text += whole > 1 && first == '0' ? '1' : first;
  for (std::size_t n = 1; n < whole; ++n) text += digit();
  if (form & 2) {
    text += '.';
    for (std::size_t n = 1 + length(30); n > 0; --n) text += digit();
  }
  if (form & 4) {
    text += form & 8 ? 'E' : 'e';
    if (form & 16) text += form & 32 ? '-' : '+';
    std::size_t power = length(200) * 10 + length(10);
    text += std::to_string(power);
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size >= 8) {
    double x;
    std::memcpy(&x, data, sizeof x);
    if (std::isfinite(x)) {
      char out[maxNumberLength];
      std::string got(out, formatNumber(x, out)), expected = testing_support::printedByToChars(x);
      if (got != expected) differ("printing a double", expected, expected, got);
      // As other programs print it to be read back, and the digits one place further.
      for (int significant = 16; significant <= 19; ++significant) {
        char text[48];
        std::string printed(text, static_cast<std::size_t>(std::snprintf(text, sizeof text, "%.*g", significant, x)));
        double read = std::strtod(printed.c_str(), nullptr);
        char fromText[maxNumberLength];
        std::size_t length = formatNumberText(printed, fromText);
        std::string reprinted(out, formatNumber(read, out));
        if (length != 0 && std::string(fromText, length) != reprinted) {
          differ("printing a printed double from its text", printed, reprinted, std::string(fromText, length));
        }
      }
    }
  }
  if (size == 0) return 0;
  std::string text = numberText(data, size);
  double expected = std::strtod(text.c_str(), nullptr), got = 0;
  runnerclient::Error e = readNumber(text, got, "");
  char fromText[maxNumberLength];
  std::size_t length = formatNumberText(text, fromText);
  if (std::isinf(expected)) {
    std::string message = "json: cannot unmarshal number " + text + " into a double";
    if (!e || e.text() != message) differ("reading beyond the range", text, message, e ? e.text() : "no error");
    if (length != 0) differ("printing beyond the range", text, "nothing", std::string(fromText, length));
    return 0;
  }
  if (e) differ("reading", text, "no error", e.text());
  if (std::memcmp(&got, &expected, sizeof got) != 0) {
    char a[40], b[40];
    std::snprintf(a, sizeof a, "%a", expected), std::snprintf(b, sizeof b, "%a", got);
    differ("reading", text, a, b);
  }
  char fromDouble[maxNumberLength];
  std::string printed(fromDouble, formatNumber(got, fromDouble));
  if (length != 0 && std::string(fromText, length) != printed) differ("printing from the text", text, printed, std::string(fromText, length));
  return 0;
}
