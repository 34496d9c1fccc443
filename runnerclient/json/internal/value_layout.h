// The value encoding shared by the reader, the writer and the builders.
//
// A Value is 8 bytes: a finite or infinite double as its own bits, or a tag in the top
// 16 bits (patterns no double takes once NaNs are made canonical) with a 48-bit pointer
// into the document's arena below it. The stored bits are XOR-ed with the null pattern
// so that an all-zero Value is null.
//
// Arena layouts, all reached through that pointer:
//   string: LEB128 byte count, then the bytes
//   array:  8-byte count, then count Values
//   object: 8-byte count, count Values, then count int32 offsets, each from the offset's
//           own address to the member's key (a string); members sorted by key bytes.
//           When a key lies beyond int32 reach (documents over 2 GiB, or keys in a
//           distant chunk), the object is a far one: 8-byte key pointers instead.
//   text:   a TextSource (text_source.h), a container still in the text it arrived in,
//           kept alive by the document; the accessors build it on first use.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "runnerclient/json.h"

namespace runnerclient::detail {

inline constexpr std::uint64_t nullPattern = 0xFFF8'0000'0000'0000;
inline constexpr std::uint64_t canonicalNaN = 0x7FF8'0000'0000'0000;
enum Tag : std::uint16_t {
  tagNull = 0xFFF8, tagFalse, tagTrue, tagString, tagArray, tagObject, tagFarObject, tagText
};
inline constexpr std::uint64_t pointerMask = (std::uint64_t{1} << 48) - 1;

// Lets the reader and the writer reach private parts of Value and Document.
struct Access {
  static std::uint64_t bits(json::Value v) { return v.bits_; }
  static json::Value value(std::uint64_t bits) {
    json::Value v;
    v.bits_ = bits;
    return v;
  }
  static Arena& arena(json::Document& d) { return *d.arena_; }
  static const Arena& arena(const json::Document& d) { return *d.arena_; }
};

inline std::uint64_t raw(json::Value v) { return Access::bits(v) ^ nullPattern; }
inline json::Value fromRaw(std::uint64_t bits) { return Access::value(bits ^ nullPattern); }

inline std::uint64_t tagged(Tag tag, const void* pointer) {
  return (std::uint64_t{tag} << 48) | (reinterpret_cast<std::uintptr_t>(pointer) & pointerMask);
}
inline std::uint16_t tagOf(std::uint64_t bits) { return static_cast<std::uint16_t>(bits >> 48); }
inline const char* pointerOf(std::uint64_t bits) {
  return reinterpret_cast<const char*>(static_cast<std::uintptr_t>(bits & pointerMask));
}
inline std::uint64_t numberBits(double x) {
  return x != x ? canonicalNaN : std::bit_cast<std::uint64_t>(x);
}

// LEB128 length prefixes keep the common short string to one byte of overhead.
inline std::size_t lengthPrefixSize(std::size_t n) {
  std::size_t size = 1;
  while (n >= 0x80) n >>= 7, ++size;
  return size;
}
inline char* putLength(char* p, std::size_t n) {
  while (n >= 0x80) *p++ = static_cast<char>((n & 0x7F) | 0x80), n >>= 7;
  *p++ = static_cast<char>(n);
  return p;
}
inline std::string_view stringAt(const char* p) {
  std::size_t n = 0;
  int shift = 0;
  unsigned char byte;
  do {
    byte = static_cast<unsigned char>(*p++);
    n |= std::size_t{byte & 0x7Fu} << shift;
    shift += 7;
  } while (byte & 0x80);
  return {p, n};
}

inline std::size_t countAt(const char* p) {
  std::uint64_t n;
  std::memcpy(&n, p, sizeof n);
  return n;
}
inline const std::uint64_t* valuesAt(const char* p) { return reinterpret_cast<const std::uint64_t*>(p + 8); }
inline bool isObject(std::uint16_t tag) { return tag == tagObject || tag == tagFarObject; }
// The key of member `index` of the object `bits`.
inline std::string_view keyAt(std::uint64_t bits, std::size_t index) {
  const char* p = pointerOf(bits);
  const char* keys = p + 8 + 8 * countAt(p);
  if (tagOf(bits) == tagFarObject) {
    const char* key;
    std::memcpy(&key, keys + sizeof key * index, sizeof key);
    return stringAt(key);
  }
  std::int32_t offset;
  std::memcpy(&offset, keys + sizeof offset * index, sizeof offset);
  return stringAt(keys + sizeof offset * index + offset);
}

}  // namespace runnerclient::detail
