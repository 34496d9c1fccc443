// Request ids: a nanosecond wall time even where the wall clock counts microseconds
// (macOS), and never the same or a smaller one twice in a process.
#include "runnerclient/internal/request_id.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace runnerclient::detail {
namespace {

constexpr std::int64_t second = 1'000'000'000;
// The last three digits are zero, so nanoseconds taken from the steady clock show up there
// unmixed.
constexpr std::int64_t wallAtBase = 1'750'000'000'123'456'000;  // a whole microsecond

// The expected time is the base's wall time plus what the steady clock has advanced, as long as
// that stays within wallDriftLimit of the wall clock's own reading. At 1.5 s the steady clock has
// moved 1'500'000'321 ns and the wall clock 321 less, so the steady figure wins. A gap of exactly
// the limit still counts as agreement; one nanosecond more makes the wall reading the answer and
// the new base.
TEST(RequestIDTest, ComposesNanosecondsOntoAMicrosecondWallClock) {
  const ClockReadings base{wallAtBase, 5 * second};
  struct Case {
    const char* name;
    ClockReadings now;
    std::int64_t want;
    ClockReadings baseAfter;
  } cases[] = {
      {"at the base", base, wallAtBase, base},
      {"787 ns later, within the same microsecond", {wallAtBase, 5 * second + 787},
       wallAtBase + 787, base},
      {"1.5 s later, the clocks agreeing to the microsecond",
       {wallAtBase + 1'500'000'000, 5 * second + 1'500'000'321}, wallAtBase + 1'500'000'321, base},
      {"the clocks a whole limit apart", {wallAtBase + second, 6 * second - wallDriftLimit},
       wallAtBase + second - wallDriftLimit, base},
      {"the wall clock set forward an hour", {wallAtBase + 3600 * second, 6 * second},
       wallAtBase + 3600 * second, {wallAtBase + 3600 * second, 6 * second}},
      {"the wall clock set back a second", {wallAtBase, 6 * second}, wallAtBase,
       {wallAtBase, 6 * second}},
      {"drifted apart by just over the limit", {wallAtBase + second, 6 * second + wallDriftLimit + 1},
       wallAtBase + second, {wallAtBase + second, 6 * second + wallDriftLimit + 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each row, since composeWallTime may replace the base it is given.
    ClockReadings kept = base;
    EXPECT_EQ(composeWallTime(kept, c.now), c.want);
    EXPECT_EQ(kept.wall, c.baseAfter.wall);
    EXPECT_EQ(kept.steady, c.baseAfter.steady);
  }
}

// The candidate is used when it is above the last number, otherwise last + 1, so a stalled or
// set-back clock still yields a new id. A last of 0 stands for no id yet.
TEST(RequestIDTest, NumbersOnlyIncrease) {
  struct Case {
    const char* name;
    std::int64_t last, candidate, want;
  } cases[] = {
      {"the clock moved on", wallAtBase, wallAtBase + 1000, wallAtBase + 1000},
      {"the same reading twice", wallAtBase, wallAtBase, wallAtBase + 1},
      {"the clock went back", wallAtBase, wallAtBase - second, wallAtBase + 1},
      {"the first id", 0, wallAtBase, wallAtBase},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(nextAfter(c.last, c.candidate), c.want);
  }
}

// Ids made at once on several threads are all different, and each thread's increase.
TEST(RequestIDTest, IdsFromManyThreadsIncreaseAndDiffer) {
  constexpr int threads = 4, idsEach = 2000;
  // Sized before the threads start: each one appends to its own inner vector through a reference,
  // so no lock is needed and the outer vector must not grow meanwhile.
  std::vector<std::vector<std::int64_t>> made(threads);
  std::vector<std::thread> makers;
  for (auto& mine : made) {
    makers.emplace_back([&mine] {
      for (int i = 0; i < idsEach; ++i) {
        std::string id = newRequestID();
        std::string digits = id.substr(std::string_view("tessarine-").size());
        // A failed ASSERT returns from the lambda only, ending this thread's loop. With the digits
        // checked first, stoll gets nothing but a number.
        ASSERT_TRUE(id.starts_with("tessarine-") && digits.size() == 19 &&
                    digits.find_first_not_of("0123456789") == std::string::npos)
            << id;
        mine.push_back(std::stoll(digits));
      }
    });
  }
  // The vectors may be read only once their writers have finished.
  for (std::thread& maker : makers) maker.join();
  std::vector<std::int64_t> all;
  for (const auto& mine : made) {
    // greater_equal finds a neighbour pair that is equal or falling, so a repeat fails here as
    // well as a step back.
    EXPECT_EQ(std::adjacent_find(mine.begin(), mine.end(), std::greater_equal<>()), mine.end())
        << "an id not after the one before";
    all.insert(all.end(), mine.begin(), mine.end());
  }
  // Sorting brings equal ids from different threads side by side, where adjacent_find can see
  // them.
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "an id made twice";
}

}  // namespace
}  // namespace runnerclient::detail
