// Validating text while it arrives: the validator waits wherever the bytes end. It must
// come to what validating the whole text comes to: the same stats and index, or the same
// error.
#include "runnerclient/json/internal/arriving_text.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runnerclient/json/internal/text_index.h"
#include "runnerclient/json/internal/validator.h"
#include "support/same_stats.h"
#include "support/arriving_validation.h"

namespace runnerclient::detail {
namespace {

using namespace std::chrono_literals;

// Hands the validator the first `sent` bytes of `text` one at a time, so that every byte
// is a place where it waits.
Error validateByteByByte(std::string_view text, std::size_t sent, TextStats& stats, std::size_t depthLimit) {
  return testing_support::validateInPieces(text, sent, stats, depthLimit, [](std::size_t size) { return size + 1; });
}

// The top-level object's block, member keys in printing order with their values'
// references: it tells a wrongly ordered or wrongly ended object apart. An array's block
// is its first word.
std::vector<std::uint32_t> rootBlock(const TextIndex& index, std::string_view text) {
  std::uint32_t root = index.referenceAt(index.rootStart());
  if (root == TextIndex::none) return {};
  const std::uint32_t* words = index.block(root);
  if (text[index.rootStart()] != '{') return {words[0]};
  std::size_t end = 2;
  for (std::uint32_t member = 0; member < words[0]; ++member) {
    std::uint32_t key = words[end++];
    std::size_t value = key + 1;
    while (text[value] != ':') value += text[value] == '\\' ? 2 : 1;
    do ++value;
    while (text[value] == ' ');
    if (text[value] == '{' || text[value] == '[') {
      if (!(text[value + 1] == '}' || text[value + 1] == ']')) ++end;
    }
  }
  return {words, words + end};
}

void expectSameStats(const TextStats& got, const TextStats& want, std::string_view text) {
  testing_support::expectSameStats(got, want);
  ASSERT_NE(got.index, nullptr);
  ASSERT_NE(want.index, nullptr);
  EXPECT_EQ(got.index->rootStart(), want.index->rootStart());
  EXPECT_EQ(rootBlock(*got.index, text), rootBlock(*want.index, text));
}

// Every kind of token, so that the bytes end inside each of them once.
const std::string everyToken =
    " {\"zeta\" : \"plain\", \"b\\u00e9ta\":[ -12.5e+3,0, 7E-2 , 1e400, true,false,null, {}, [] ,"
    " {\"y\":1,\"x\":[2]}], \"alpha\":\"esc \\\" \\\\ \\/ \\b\\f\\n\\r\\t \\ud83d\\ude80 \xC3\xA9\","
    " \"\xC3\xA9t\xC3\xA9\": {\"q\": \"" + std::string(longValue, 'v') + "\"}, \"alpha\": 0.25 } \n";

TEST(ArrivingTextTest, ValidatesAsTheWholeTextDoes) {
  const std::string cases[] = {
      everyToken,
      "[1,[2,[3,{\"k\":[\"v\"]}]],-0]",
      "\"top-level string \\u0041\"",
      "-1234.5678e-9",
      "false",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(0, 60));
    TextStats whole;
    ASSERT_FALSE(validate(text, whole, maxDepth, Indexing::forPrinting));
    TextStats arriving;
    Error e = validateByteByByte(text, text.size(), arriving, maxDepth);
    ASSERT_FALSE(e) << e.text();
    expectSameStats(arriving, whole, text);
  }
}

TEST(ArrivingTextTest, FailsAsTheWholeTextDoes) {
  struct Case {
    std::string text;
    std::size_t sent;  // the bytes that arrive before no more come
    std::size_t depthLimit;
  } cases[] = {
      {"{\"a\":[1,2,}", SIZE_MAX, maxDepth},
      {"[1, 2.e5]", SIZE_MAX, maxDepth},
      {"[\"a\\x\"]", SIZE_MAX, maxDepth},
      {"[\"\\u12G4\"]", SIZE_MAX, maxDepth},
      {"[tru]", SIZE_MAX, maxDepth},
      {"{\"a\" 1}", SIZE_MAX, maxDepth},
      {"[1] [2]", SIZE_MAX, maxDepth},
      {"[[[[1]]]]", SIZE_MAX, 3},
      {"[\"tab\tinside\"]", SIZE_MAX, maxDepth},
      // The bytes stop coming before the text is whole: inside a string, a number, a
      // literal, an escape, and between tokens.
      {everyToken, 20, maxDepth},
      {everyToken, 40, maxDepth},
      {everyToken, 55, maxDepth},
      {everyToken, 107, maxDepth},
      {everyToken, 119, maxDepth},
      {"[1.5", SIZE_MAX, maxDepth},
  };
  for (const Case& c : cases) {
    std::size_t sent = std::min(c.sent, c.text.size());
    SCOPED_TRACE(c.text.substr(0, sent));
    TextStats whole;
    Error want = validate(std::string_view(c.text).substr(0, sent), whole, c.depthLimit, Indexing::forPrinting);
    ASSERT_TRUE(want);
    TextStats arriving;
    EXPECT_EQ(validateByteByByte(c.text, sent, arriving, c.depthLimit).text(), want.text());
  }
}

// The reader is handed at most readerStep bytes beyond what it asks for, so it asks again
// often: the receiving thread knows where it cannot have read yet.
TEST(ArrivingTextTest, TheReaderIsHandedAtMostAStepBeyondWhatItAsksFor) {
  const std::size_t total = 8 * ArrivingText::readerStep;
  const std::string text(total, ' ');
  ArrivingText arriving;
  arriving.arrived(text.data(), total);
  for (std::size_t at = 1; at <= total; at += ArrivingText::readerStep / 2) {
    std::string_view view = arriving.waitFor(at);
    EXPECT_GE(view.size(), at);
    EXPECT_LE(view.size(), at + ArrivingText::readerStep);
    EXPECT_EQ(arriving.readerAt(), at);
  }
  arriving.end();
  EXPECT_EQ(arriving.waitFor(total + 1).size(), total);  // and no more come
}

// The receiver never waits for the reader: it takes all the bytes in while the reader has
// not read one.
TEST(ArrivingTextTest, TheReceiverNeverWaitsForTheReader) {
  const std::size_t total = 8 * ArrivingText::readerStep;
  const std::string text(total, ' ');
  ArrivingText arriving;
  std::atomic<bool> allIn{false};
  std::thread receiving([&] {
    for (std::size_t size = 64 << 10; size <= total; size += 64 << 10) arriving.arrived(text.data(), size);
    allIn = true;
  });
  auto until = std::chrono::steady_clock::now() + 20s;
  while (!allIn && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(allIn);
  arriving.end();
  receiving.join();
}

}  // namespace
}  // namespace runnerclient::detail
