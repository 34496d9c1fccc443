// Results made of one kind of value over and over, for measuring memory per value.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "payload.h"

namespace bench {

struct Shape {
  std::string_view name;
  // Appends compact JSON text of one object of at least `bytes` bytes.
  void (*append)(std::string& out, std::size_t bytes);
};

// `{"values":[ITEM,ITEM,...]}`
inline void appendRepeated(std::string& out, std::size_t bytes, std::string_view item) {
  bytes += out.size();
  out += R"({"values":[)";
  while (out.size() < bytes) {
    out += item;
    out += ',';
  }
  out.back() = ']';
  out += '}';
}

// `{"k0":0,"k1":0,...}`: one object with many distinct short keys.
inline void appendManyKeys(std::string& out, std::size_t bytes) {
  bytes += out.size();
  out += '{';
  for (std::size_t i = 0; out.size() < bytes; ++i) {
    out += "\"k";
    out += std::to_string(i);
    out += "\":0,";
  }
  out.back() = '}';
}

inline const Shape shapes[] = {
    {"tiny integers [0,0,...]", [](std::string& out, std::size_t bytes) { appendRepeated(out, bytes, "0"); }},
    {"short strings [\"ab\",...]", [](std::string& out, std::size_t bytes) { appendRepeated(out, bytes, R"("ab")"); }},
    {"empty objects and arrays", [](std::string& out, std::size_t bytes) { appendRepeated(out, bytes, "{},[]"); }},
    {"many short keys {\"k0\":0,...}", appendManyKeys},
    {"small records [{\"a\":1,\"b\":2},...]",
     [](std::string& out, std::size_t bytes) { appendRepeated(out, bytes, R"({"a":1,"b":2})"); }},
    {"realistic component listing", appendComponentRecords},
};

}  // namespace bench
