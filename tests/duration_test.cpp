/*
 * Two tables fix what parseDuration takes and what it refuses: one pairs texts with their exact
 * nanosecond values, the other lists texts that must fail. Before a call the output variable gets
 * a marker value, so a success that stores nothing and a failure that stores something both show
 * up. The ends of the signed 64-bit nanosecond range mark the limits, tested on both sides.
 */
#include "runnerclient/duration.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

constexpr nanoseconds maxDuration{std::numeric_limits<int64_t>::max()};
// The negative end reaches one nanosecond further than the positive one, so 9223372036854775808ns
// passes with a minus sign and is refused without it.
constexpr nanoseconds minDuration{std::numeric_limits<int64_t>::min()};

struct DurationCase {
  std::string text;
  std::optional<nanoseconds> value;  // empty: rejected
};

// The composite limit adds up as 2562047h = 9223369200s, plus 47m = 2820s, plus 16s, which is
// 9223372036s; the fraction .854775807 supplies the last nine digits of the 64-bit maximum.
TEST(ParseDuration, Accepted) {
  const DurationCase cases[] = {
      {"0", 0ns},
      {"-0", 0ns},
      {"+0", 0ns},
      {"0s", 0ns},
      {"1ns", 1ns},
      {"1us", 1us},
      {"1\u00b5s", 1us},
      {"1\u03bcs", 1us},
      {"1ms", 1ms},
      {"1s", 1s},
      {"1m", 1min},
      {"1h", 1h},
      {"+5s", 5s},
      {"-5s", -5s},
      {"1.5h", 90min},
      {"-1.5h", -90min},
      {".5s", 500ms},
      {"1.s", 1s},
      {"1m30s", 90s},
      {"2h45m", 165min},
      {"1s1h", 3601s},
      {"1s1s", 2s},
      {"1h1m1s1ms1us1ns", 1h + 1min + 1s + 1ms + 1us + 1ns},
      {"007s", 7s},
      {"2.25ms", 2250us},
      {"1.0000000001s", 1s},           // the fraction's share is cut toward zero
      {"1.9999999999ns", 1ns},
      {"0.3333333333333333333333333333s", 333333333ns},  // digits past 63 bits are ignored
      {"9223372036854775807ns", maxDuration},
      {"-9223372036854775808ns", minDuration},
      {"2562047h47m16.854775807s", maxDuration},
      {"-2562047h47m16.854775808s", minDuration},
  };
  for (const auto& c : cases) {
    // No row expects -42, so returning true without writing a result fails the comparison below.
    nanoseconds out{-42};
    EXPECT_TRUE(runnerclient::parseDuration(c.text, out)) << c.text;
    EXPECT_EQ(out, *c.value) << c.text;
  }
}

// A number without a unit passes only as a single 0 with an optional sign, so "5", "00" and "0.0"
// belong here. A sign may stand only at the front, and a sum that leaves the range fails even when
// its parts fit, as in 9223372036854775807ns1ns.
TEST(ParseDuration, Rejected) {
  const std::string cases[] = {
      "",
      "-",
      "+",
      "5",
      "-5",
      "00",
      "-00",
      "0.0",
      ".",
      ".s",
      "s",
      "5S",
      "5Ms",
      "1d",
      "5x",
      "5sec",
      "5 s",
      " 5s",
      "5s ",
      "1h-1m",
      "1h+1m",
      "--5s",
      "+-5s",
      "1.5.5s",
      "1..5s",
      "5ms5",
      "1e3s",
      "0x10s",
      "1\u00b5",
      "9223372036854775808ns",
      "-9223372036854775809ns",
      "18446744073709551616ns",
      "99999999999999999999999h",
      "2562047h47m16.854775808s",
      "-2562047h47m16.854775809s",
      "2562048h",
      "2562047h47m16s1s",
      "9223372036854775807ns1ns",
  };
  for (const auto& text : cases) {
    nanoseconds out{42};
    EXPECT_FALSE(runnerclient::parseDuration(text, out)) << text;
    EXPECT_EQ(out, nanoseconds{42}) << "a rejected text must leave the target alone: " << text;
  }
}

}  // namespace
