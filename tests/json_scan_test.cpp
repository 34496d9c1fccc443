// The scans for the end of a run of a string's plain bytes, sixteen at a time, for
// printing and for the grammar, against what they mean byte by byte: every byte value at
// every place of the sixteen, alone and before another that also ends a run, from every
// alignment, in both their forms (the vector one this machine uses and the portable one
// of machines without). And the end of a run of digits, a word at a time and from a look
// at sixteen bytes in both its forms, against the same byte by byte; and which of sixteen
// bytes are not digits and not '0', as a number's look takes them, in both its forms.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "runnerclient/json/internal/scan.h"
#include "runnerclient/json/internal/written_number.h"

namespace {

using runnerclient::detail::DigitLook;
using runnerclient::detail::DigitLookPortable;
using runnerclient::detail::digitsEnd;
using runnerclient::detail::numberLook;
using runnerclient::detail::numberLookPortable;
using runnerclient::detail::stringRunEnd;
using runnerclient::detail::stringRunEndPortable;
using runnerclient::detail::tokenRunEnd;
using runnerclient::detail::tokenRunEndPortable;

bool endsRun(unsigned char c, bool html) {
  return c == '"' || c == '\\' || c >= 0x80 || (html && (c == '<' || c == '>' || c == '&'));
}
// As the grammar reads a string: with `ascii`, bytes beyond it end a run as well.
bool endsToken(unsigned char c, bool ascii) { return c == '"' || c == '\\' || c < 0x20 || (ascii && c >= 0x80); }

// Checks `scan` and `portable` against `ends` for both values of their flag.
template <typename Ends, typename Scan, typename Portable>
void expectRunsEndAtTheirFirstSpecialByte(Ends ends, Scan scan, Portable portable) {
  alignas(16) char storage[64];
  for (bool flag : {false, true}) {
    for (std::size_t offset = 0; offset < 16; ++offset) {
      char* p = storage + offset;
      for (unsigned byte = 0; byte < 256; ++byte) {
        for (std::size_t at = 0; at < 16; ++at) {
          for (bool later : {false, true}) {
            std::memset(storage, 'a', sizeof storage);
            p[at] = static_cast<char>(byte);
            if (later && at + 1 < 16) p[at + 1 + (byte + at) % (15 - at)] = '\\';
            std::size_t expected = 16;
            for (std::size_t k = 0; k < 16 && expected == 16; ++k) {
              if (ends(static_cast<unsigned char>(p[k]), flag)) expected = k;
            }
            ASSERT_EQ(scan(p, flag), expected) << "byte " << byte << " at " << at << ", flag " << flag;
            ASSERT_EQ(portable(p, flag), expected) << "byte " << byte << " at " << at << ", flag " << flag;
          }
        }
      }
    }
  }
}

TEST(JsonScan, StringRunsEndAtTheirFirstSpecialByte) {
  expectRunsEndAtTheirFirstSpecialByte(endsRun, stringRunEnd, stringRunEndPortable);
}

TEST(JsonScan, TokenRunsEndAtTheirFirstSpecialByte) {
  expectRunsEndAtTheirFirstSpecialByte(endsToken, tokenRunEnd, tokenRunEndPortable);
}

// Every byte value after a run of every length, with any byte after it too: a byte that
// carries into the next must not hide the end.
TEST(JsonScan, DigitRunsEndAtTheirFirstOtherByte) {
  char text[24];
  for (unsigned byte = 0; byte < 256; ++byte) {
    for (std::size_t run = 0; run < 17; ++run) {
      for (unsigned next : {0u, '5' + 0u, 0xFFu, byte}) {
        std::memset(text, '7', sizeof text);
        text[run] = static_cast<char>(byte);
        if (run + 1 < sizeof text) text[run + 1] = static_cast<char>(next);
        std::size_t expected = byte >= '0' && byte <= '9' ? (next >= '0' && next <= '9' ? sizeof text : run + 1) : run;
        ASSERT_EQ(digitsEnd(text, 0, sizeof text), expected) << "byte " << byte << " after " << run << " digits";
        ASSERT_EQ(digitsEnd(text, 0, run), run) << "a text that ends after " << run << " digits";
      }
    }
  }
}

// Every byte value at every place of the sixteen, among digits and after a byte that
// carries when added to (0xFF), a run asked for from every place: the bytes before it,
// whatever they are, must not change where it ends.
TEST(JsonScan, DigitLooksFindEveryRunsEnd) {
  char text[16];
  for (unsigned byte = 0; byte < 256; ++byte) {
    for (std::size_t at = 0; at < 16; ++at) {
      for (unsigned before : {'3' + 0u, 0xFFu, '.' + 0u}) {
        std::memset(text, '8', sizeof text);
        if (at > 0) text[at - 1] = static_cast<char>(before);
        text[at] = static_cast<char>(byte);
        DigitLook look(text);
        DigitLookPortable portable(text);
        for (std::size_t from = 0; from <= 16; ++from) {
          std::size_t expected = from;
          while (expected < 16 && text[expected] >= '0' && text[expected] <= '9') ++expected;
          ASSERT_EQ(look.runEnd(from), expected) << "byte " << byte << " at " << at << ", from " << from;
          ASSERT_EQ(portable.runEnd(from), expected) << "byte " << byte << " at " << at << ", from " << from;
        }
      }
    }
  }
}

// Every byte value at every place of the sixteen, among digits and '0's.
TEST(JsonScan, NumberLooksFlagEveryByte) {
  char text[16];
  for (unsigned byte = 0; byte < 256; ++byte) {
    for (std::size_t at = 0; at < 16; ++at) {
      for (char fill : {'0', '7'}) {
        std::memset(text, fill, sizeof text);
        text[at] = static_cast<char>(byte);
        std::uint32_t stops = 1u << 16, nonZeros = 0;
        for (std::size_t k = 0; k < 16; ++k) {
          if (text[k] < '0' || text[k] > '9') stops |= 1u << k;
          if (text[k] != '0') nonZeros |= 1u << k;
        }
        for (auto look : {numberLook(text), numberLookPortable(text)}) {
          ASSERT_EQ(look.stops, stops) << "byte " << byte << " at " << at;
          ASSERT_EQ(look.nonZeros, nonZeros) << "byte " << byte << " at " << at;
        }
      }
    }
  }
}

}  // namespace
