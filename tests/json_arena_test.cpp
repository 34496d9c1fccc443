#include <gtest/gtest.h>

#include <string>

#include "runnerclient/json.h"
#include "runnerclient/json/internal/arena.h"
#include "runnerclient/json/internal/value_layout.h"

namespace {

using namespace runnerclient::json;
using namespace runnerclient::detail;

// Keys more than 2 GiB before their object, as in documents over 2 GiB. Mapped pages
// cost nothing until written, so skipping 3 GiB of arena touches almost no memory.
TEST(JsonArena, KeysBeyondOffsetReachStayReadable) {
  constexpr std::size_t gap = std::size_t{3} << 30;
  Arena arena;
  arena.reserve(gap + 4096);
  const char* zeta = arena.internKey("zeta");
  const char* alpha = arena.internKey("alpha");
  arena.allocate(gap, 1);

  PendingMember members[] = {{zeta, raw(Document::number(2))}, {alpha, raw(Document::number(1))}};
  std::uint64_t bits = arena.object(members, 2);
  ASSERT_EQ(tagOf(bits), tagFarObject);

  Value object = fromRaw(bits);
  ASSERT_EQ(object.kind(), Kind::Object);
  ASSERT_EQ(object.size(), 2u);
  EXPECT_EQ(object.member(0).key, "alpha");
  EXPECT_EQ(object.member(1).key, "zeta");
  EXPECT_EQ(object.find("zeta").number(), 2);
  std::string text;
  ASSERT_FALSE(write(object, wireStyle, text));
  EXPECT_EQ(text, R"({"alpha":1,"zeta":2})");

  Document copy;
  copy.setRoot(copy.copy(object));
  EXPECT_EQ(copy.root(), object);
}

}  // namespace
