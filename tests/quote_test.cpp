#include "runnerclient/quote.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using runnerclient::isPrintable;
using runnerclient::quote;
using runnerclient::quoteByte;

struct QuoteCase {
  // A std::string and not a char pointer, because one row holds a NUL: built with its length of 2,
  // it keeps both bytes.
  std::string text;
  std::string quoted;
};

TEST(Quote, Table) {
  // In the row \xc3\xc3\xa9 the first byte lacks a continuation and is escaped alone, while the
  // next two still decode as one character.
  const QuoteCase cases[] = {
      {"", R"("")"},
      {"plain text 123", R"("plain text 123")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"a\\b", R"("a\\b")"},
      {"it's", R"("it's")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\0x", 2), R"("\x00x")"},
      {"\x01\x1b\x1f", R"("\x01\x1b\x1f")"},
      {"\x7f", R"("\x7f")"},
      // Bytes that are not valid UTF-8: each one alone, then decoding goes on.
      {"\x80", R"("\x80")"},
      {"a\xbf" "b", R"("a\xbfb")"},
      {"\xe4\xb8", R"("\xe4\xb8")"},
      {"\xe4\xb8x", R"("\xe4\xb8x")"},
      {"\xf0\x9f\x98", R"("\xf0\x9f\x98")"},
      {"\xc0\x80", R"("\xc0\x80")"},
      {"\xc1\xbf", R"("\xc1\xbf")"},
      {"\xe0\x80\xaf", R"("\xe0\x80\xaf")"},
      {"\xf0\x8f\xbf\xbf", R"("\xf0\x8f\xbf\xbf")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"\xed\xbf\xbf", R"("\xed\xbf\xbf")"},
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
      {"\xf5\x80\x80\x80", R"("\xf5\x80\x80\x80")"},
      {"\xf8\x88\x80\x80\x80", R"("\xf8\x88\x80\x80\x80")"},
      {"\xff\xfe", R"("\xff\xfe")"},
      {"\xc3\xe9", R"("\xc3\xe9")"},
      {"\xc3\xc3\xa9", "\"\\xc3\xc3\xa9\""},
      // Characters that are not printable.
      {"\xc2\x80", R"("\u0080")"},
      {"\xc2\x9f", R"("\u009f")"},
      {"\xc2\xa0", R"("\u00a0")"},
      {"\xc2\xad", R"("\u00ad")"},
      {"\xe2\x80\x8b", R"("\u200b")"},
      {"\xe2\x80\xa8", R"("\u2028")"},
      {"\xe3\x80\x80", R"("\u3000")"},
      {"\xee\x80\x80", R"("\ue000")"},
      {"\xef\xbb\xbf", R"("\ufeff")"},
      {"\xef\xbf\xbf", R"("\uffff")"},
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},
      {"\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},
      // Printable characters beyond ASCII stay as they are.
      {"\xc3\xa9", "\"\xc3\xa9\""},
      {"\xe4\xb8\xad", "\"\xe4\xb8\xad\""},
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
      {"e\xcc\x81", "\"e\xcc\x81\""},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
      {"\xc2\xb5s", "\"\xc2\xb5s\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quote(c.text), c.quoted) << "text bytes: " << testing::PrintToString(c.text);
  }
}

TEST(QuoteByte, Table) {
  const struct {
    // Unsigned, so values from 0x80 up stay positive: 0xe9 is U+00E9, printable, and comes back as
    // its two UTF-8 bytes c3 a9.
    unsigned char byte;
    std::string quoted;
  } cases[] = {
      {'x', "'x'"},
      {' ', "' '"},
      {'\'', R"('\'')"},
      {'"', R"('"')"},
      {'\\', R"('\\')"},
      {'\n', R"('\n')"},
      {'\t', R"('\t')"},
      {0x00, R"('\x00')"},
      {0x1f, R"('\x1f')"},
      {0x7f, R"('\x7f')"},
      {0x80, R"('\u0080')"},
      {0xa0, R"('\u00a0')"},
      {0xad, R"('\u00ad')"},
      {0xe9, "'\xc3\xa9'"},
      {0xff, "'\xc3\xbf'"},
  };
  for (const auto& c : cases) EXPECT_EQ(quoteByte(c.byte), c.quoted) << "byte " << int(c.byte);
}

TEST(IsPrintable, CategoryBoundaries) {
  const struct {
    // Can also hold values that are no characters: the surrogate 0xd800 and 0x110000, one past the
    // last code point, must give false.
    char32_t codePoint;
    bool printable;
  } cases[] = {
      {0x00, false},    {0x1f, false},    {0x20, true},     {0x7e, true},      {0x7f, false},
      {0x9f, false},    {0xa0, false},    {0xa1, true},     {0xad, false},     {0x300, true},
      {0x378, false},   {0x2028, false},  {0x2029, false},  {0xd800, false},   {0xe000, false},
      {0xfffd, true},   {0x1f600, true},  {0xe0001, false}, {0x10ffff, false}, {0x110000, false},
  };
  // The cast makes the message show a number, in hex; C++20 deletes stream output of char32_t.
  for (const auto& c : cases) EXPECT_EQ(isPrintable(c.codePoint), c.printable) << std::hex << uint32_t{c.codePoint};
}

}  // namespace
