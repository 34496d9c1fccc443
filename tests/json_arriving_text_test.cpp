// Validating text while it arrives: the validator waits wherever the bytes end, and the
// buffer may have moved when it wakes. It must come to what validating the whole text
// comes to: the same stats and index, or the same error.
#include "runnerclient/json/internal/arriving_text.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "runnerclient/json/internal/text_index.h"
#include "runnerclient/json/internal/validator.h"
#include "support/same_stats.h"

namespace runnerclient::detail {
namespace {

using namespace std::chrono_literals;

// Hands the validator `text` one byte at a time, the first `sent` of its bytes, then says
// no more come. Before each byte it waits until the validator waits for it, then moves the
// bytes to a fresh buffer and spoils and frees the old one: every byte is a place where
// the validator waits, and a read of a buffer that moved sees wrong bytes (or, under the
// address sanitizer, fails at once).
Error validateByteByByte(std::string_view text, std::size_t sent, TextStats& stats, std::size_t depthLimit) {
  ArrivingText arriving;
  Error result;
  std::thread validating([&] {
    result = validate(arriving, text.size(), stats, depthLimit);
    arriving.stopped();
  });
  std::unique_ptr<char[]> buffer;
  for (std::size_t size = 1; size <= sent; ++size) {
    arriving.holdReader();
    auto moved = std::make_unique<char[]>(text.size());
    if (buffer) {
      std::memcpy(moved.get(), buffer.get(), size - 1);
      std::memset(buffer.get(), '#', text.size());
    }
    buffer = std::move(moved);
    buffer[size - 1] = text[size - 1];
    arriving.arrived(buffer.get(), size);
  }
  arriving.end();
  validating.join();
  return result;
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
// often, and the receiver runs at most maxLead ahead of it: when the buffer is to move,
// the receiver's wait for the reader to catch up, blind to deadlines, stays short.
TEST(ArrivingTextTest, TheReceiverStaysCloseAheadOfTheReader) {
  const std::size_t total = 4 * ArrivingText::maxLead;
  const std::size_t piece = 64 << 10;
  const std::string text(total, ' ');
  ArrivingText arriving;
  std::atomic<std::size_t> published{0};
  std::thread receiving([&] {
    for (std::size_t size = piece; size <= total; size += piece) {
      arriving.arrived(text.data(), size);
      published = size;
    }
    arriving.end();
  });
  for (std::size_t at = 1; at <= total; at += ArrivingText::readerStep / 2) {
    std::string_view view = arriving.waitFor(at);
    EXPECT_GE(view.size(), at);
    EXPECT_LE(view.size(), at + ArrivingText::readerStep);
    // Time to run ahead, if it would.
    std::this_thread::sleep_for(20ms);
    EXPECT_LE(published.load(), at + ArrivingText::maxLead);
  }
  EXPECT_EQ(arriving.waitFor(total + 1).size(), total);  // and no more come
  receiving.join();
}

// Once the buffer stays where it is, nothing waits for the reader to catch up: the
// receiver takes all the bytes in while the reader has not read one.
TEST(ArrivingTextTest, OnceTheBufferStaysTheReceiverRunsAhead) {
  const std::size_t total = 4 * ArrivingText::maxLead;
  const std::string text(total, ' ');
  ArrivingText arriving;
  arriving.settled();
  std::atomic<bool> allIn{false};
  std::thread receiving([&] {
    for (std::size_t size = 64 << 10; size <= total; size += 64 << 10) arriving.arrived(text.data(), size);
    allIn = true;
  });
  auto until = std::chrono::steady_clock::now() + 20s;
  while (!allIn && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(allIn);
  arriving.waitFor(total);  // lets a receiver that waited go on
  receiving.join();
}

}  // namespace
}  // namespace runnerclient::detail
