// A large text validated in two parts at once: the early thread up to a guessed element
// of some array, this thread from there to that array's end. Whether the guess holds or
// not, the result is what validating the text alone gives: the same stats, an index that
// prints the same bytes (in one piece and in segments split at its marks), the same error.
#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>

#include "runnerclient/json.h"
#include "runnerclient/json/internal/arriving_text.h"
#include "runnerclient/json/internal/split_validation.h"
#include "runnerclient/json/internal/text_index.h"
#include "runnerclient/json/internal/text_source.h"
#include "runnerclient/json/internal/validator.h"
#include "support/arriving_validation.h"
#include "support/same_stats.h"
#include "support/writers.h"

namespace runnerclient::detail {
namespace {

// Marks close together, so that both parts mark elements and printing splits at them.
class MarksClose {
 public:
  MarksClose() : saved_(elementMarkSpacing) { elementMarkSpacing = 24; }
  ~MarksClose() { elementMarkSpacing = saved_; }

 private:
  std::size_t saved_;
};

using testing_support::Guess;
using testing_support::validateSplit;

// The top-level container printed from the text with `stats`' index, indented, then
// streamed to a writer in pieces (in segments where the index marks them).
std::string printed(const std::string& text, const TextStats& stats) {
  auto start = static_cast<std::size_t>(stats.index->rootStart());
  auto source = std::make_shared<const TextSource>(std::shared_ptr<const char>(), text, start, stats.index,
                                                   stats.index->referenceAt(start));
  json::Document doc;
  json::Value value = keepText(doc, source);
  std::string whole;
  EXPECT_FALSE(json::write(value, json::Style{true, false}, whole));
  testing_support::StringWriter streamed;
  EXPECT_FALSE(json::write(value, json::Style{false, false}, streamed, "\n"));
  return whole + "\n--\n" + streamed.text();
}

// Where the value at text[i] ends, in valid text.
std::size_t valueEnd(std::string_view text, std::size_t i) {
  int depth = 0;
  for (bool inString = false; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
        if (depth == 0) return i + 1;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (depth == 0 && (c == ',' || c == ']' || c == '}' || c == ' ')) {
      return i;
    } else if ((c == '}' || c == ']') && --depth == 0) {
      return i + 1;
    }
  }
  return i;
}

// Marks may lie anywhere among an array's elements, but each must be where one of them
// starts, with the array's references before it counted: one per non-empty container.
void expectMarksOnElements(std::string_view text, const TextIndex& index) {
  auto skipSpace = [&](std::size_t& i) {
    while (text[i] == ' ') ++i;
  };
  for (std::size_t start = 0; start < text.size(); ++start) {
    std::span<const ElementMark> marks = index.marksOf(start);
    if (marks.empty()) continue;
    ASSERT_EQ(text[start], '[') << start;
    std::size_t k = 0, references = 0, i = start + 1;
    for (skipSpace(i); text[i] != ']';) {
      if (k < marks.size() && marks[k].at == i) {
        EXPECT_EQ(marks[k++].referencesBefore, references) << i;
      }
      if ((text[i] == '{' || text[i] == '[') && !isEmptyContainer(text, i)) ++references;
      i = valueEnd(text, i);
      skipSpace(i);
      if (text[i] == ',') ++i;
      skipSpace(i);
    }
    EXPECT_EQ(k, marks.size()) << "marks off the elements of the array at " << start;
  }
}

std::string repeated(int n, const std::string& item) {
  std::string out;
  for (int k = 0; k < n; ++k) out += (k ? ", " : "") + item;
  return out;
}

std::string nested(int depth, const std::string& inner) {
  return std::string(static_cast<std::size_t>(depth), '[') + inner + std::string(static_cast<std::size_t>(depth), ']');
}

const std::string record = R"({"zeta":"z \u00e9","alpha":[1,{"y":[2,[]],"x":{}},"s"],"mid":{"b":2,"a":1,"b":3}})";
const std::string bigRecord = R"({"pad":")" + std::string(longValue, 'p') + R"(","list":[[1],[2,{"k":"v"}]],"n":-1.5e3})";

struct Case {
  const char* name;
  std::string text;
  std::string at;  // the later part starts at the `nth` place this is found, plus `offset`
  int nth;
  std::size_t offset;
  std::size_t depthLimit;
};

// Where the text says.
std::size_t placeOf(const Case& c) {
  std::size_t at = c.text.find(c.at);
  for (int k = 1; k < c.nth && at != std::string::npos; ++k) at = c.text.find(c.at, at + 1);
  return at == std::string::npos ? SplitValidation::nowhere : at + c.offset;
}

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      // The guess holds.
      {"array of objects", "[" + repeated(30, record) + "]", "{\"zeta", 12, 0, maxDepth},
      {"array of arrays", "[" + repeated(30, "[1,[2,{\"b\":1,\"a\":[3]}],\"s\",[]]") + "]", ", [", 9, 2, maxDepth},
      {"first element of the later part is the last", "[" + repeated(5, record) + "]", "{\"zeta", 5, 0, maxDepth},
      {"top-level array of long values", "[" + repeated(6, bigRecord) + "]", "{\"pad", 4, 0, maxDepth},
      {"array deep inside objects",
       R"({"b":1,"outer":{"z":[0],"inner":{"rows":[)" + repeated(20, record) + R"(],"after":[)" + repeated(3, record) +
           R"(]},"a":[)" + repeated(4, bigRecord) + "]},\"c\":{\"k\":[1]}}",
       "{\"zeta", 8, 0, maxDepth},
      {"long values around the split", R"({"items":[)" + repeated(6, bigRecord) + R"(],"tail":)" + bigRecord + "}",
       "{\"pad", 3, 0, maxDepth},
      {"nested arrays, split in the inner one",
       "[" + repeated(3, "[" + repeated(8, record) + "]") + ",[" + repeated(5, "[{\"a\":1}]") + "]]", "{\"zeta", 13, 0,
       maxDepth},
      // Arrays printed in segments before the place and within the later part.
      {"marked arrays on both sides",
       R"({"a":[)" + repeated(10, record) + R"(],"x":[{"s":1},{"inner":[)" + repeated(10, record) + "]}]}", "{\"inner",
       1, 0, maxDepth},
      {"split before elements that are scalars", "[" + repeated(4, record) + ",1,\"x\",null,[true]]", "{\"zeta", 3, 0,
       maxDepth},
      {"nesting right at the limit", nested(3, repeated(4, "[1]") + ", " + nested(5, "1") + ", [2]"), "[1]", 3, 0, 8},
      {"scalar element at the place", "[" + repeated(10, "[1, 22]") + "]", "22", 4, 0, maxDepth},
      {"number at the place right after another", "[[1,22],[3,44,5],[6,77,8,9],[1,2]]", "44", 1, 0, maxDepth},
      {"number at the place in the top-level array", "[1,-2,3,-44,5,66,7]", "-44", 1, 0, maxDepth},
      {"wide numbers on both sides", "[[1e400]," + repeated(6, "[-2E+999,{\"k\":1}]") + "]", ", [", 3, 2, maxDepth},
      // It does not: what the early thread finds alone.
      {"place inside a string that holds ',{'", R"([{"s":"x,{},{}]"},)" + repeated(10, record) + "]", ",{", 1, 1,
       maxDepth},
      {"place inside a string that holds ',['", R"([{"s":"x,[1],[2]]"},)" + repeated(10, record) + "]", ",[", 1, 1,
       maxDepth},
      {"place at a key", "[" + repeated(10, record) + "]", "\"zeta", 4, 0, maxDepth},
      {"place at an object's member value", R"({"a":{"x":1},"b":{"y":[2]}})", "{\"y", 1, 0, maxDepth},
      {"later part fails", "[" + repeated(10, record) + ",{\"k\":tru}]", "{\"zeta", 6, 0, maxDepth},
      {"later part ends before its array", "[" + repeated(10, record), "{\"zeta", 6, 0, maxDepth},
      {"nesting beyond the limit", nested(3, repeated(4, "[1]") + ", " + nested(5, "1") + ", [2]"), "[1]", 3, 0, 7},
      {"an object closed by ']'", R"({"a":[1],"b":{"x":1}])", "{\"x", 1, 0, maxDepth},
      {"an object closed by ']' after elements", R"({"a":[1],"b":{"x":1},{"y":2}])", "{\"x", 1, 0, maxDepth},
      {"fault before the place", "[" + repeated(3, record) + ",," + repeated(6, record) + "]", "{\"zeta", 6, 0,
       maxDepth},
      {"fault after the array", "[" + repeated(10, record) + "] x", "{\"zeta", 6, 0, maxDepth},
      {"place beyond the text", "[" + repeated(2, record) + "]", "[", 1, 100000, maxDepth},
  };
  return table;
}

TEST(SplitValidationTest, ComesToWhatValidatingAloneGives) {
  MarksClose marks;
  for (const Case& c : cases()) {
    for (Guess guess : {Guess::first, Guess::late}) {
      SCOPED_TRACE(std::string(c.name) + (guess == Guess::late ? ", guessed late" : ""));
      std::size_t at = placeOf(c);
      ASSERT_NE(at, SplitValidation::nowhere);
      TextStats alone;
      Error want = validate(c.text, alone, c.depthLimit, Indexing::forPrinting);
      TextStats split;
      Error got = validateSplit(c.text, at, guess, c.depthLimit, split);
      EXPECT_EQ(got.text(), want.text());
      if (want || got) continue;
      testing_support::expectSameStats(split, alone);
      ASSERT_NE(split.index, nullptr);
      expectMarksOnElements(c.text, *split.index);
      if (alone.wideNumbers.empty()) {
        EXPECT_EQ(printed(c.text, split), printed(c.text, alone));
      }
    }
  }
}

// The guess lands about midway between where the early thread can be and the end, at
// an element of the large array, not of a small one inside it; none at all when too
// little is left or nothing looks like one.
TEST(SplitValidationTest, GuessesAnElementMidwayInWhatIsLeft) {
  const std::size_t mib = std::size_t{1} << 20;
  std::string listing = "[" + repeated(static_cast<int>(40 * mib / (record.size() + 2)), record) + "]";
  for (std::size_t readerAt : {std::size_t{0}, 2 * mib, 30 * mib}) {
    SCOPED_TRACE(readerAt);
    std::size_t at = guessSplit(listing, readerAt);
    ASSERT_NE(at, SplitValidation::nowhere);
    std::size_t earliest = readerAt + ArrivingText::readerStep;
    EXPECT_GT(at, earliest + (listing.size() - earliest) / 3);
    EXPECT_LT(at, earliest + (listing.size() - earliest) * 2 / 3);
    // A record's, not one of the arrays inside it.
    EXPECT_EQ(listing.substr(at, record.size()), record);
  }
  EXPECT_EQ(guessSplit(listing, listing.size() - ArrivingText::readerStep - mib), SplitValidation::nowhere);
  EXPECT_EQ(guessSplit(std::string(40 * mib, ' '), 0), SplitValidation::nowhere);
  EXPECT_EQ(guessSplit("[" + repeated(static_cast<int>(20 * mib / 10), "[1,2,3,4]") + ",1" + std::string(20 * mib, ' ') + "]", 0),
            SplitValidation::nowhere);
}

}  // namespace
}  // namespace runnerclient::detail
