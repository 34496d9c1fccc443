// A realistic large `result` object: component records with escaped and non-ASCII
// text, integers, floats, booleans, nulls, nested objects and arrays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace bench {

// Appends compact JSON text of one object of at least `bytes` bytes; the same text
// every time.
inline void appendComponentRecords(std::string& out, std::size_t bytes) {
  static const char* const states[] = {"running", "stopped", "starting", "degraded"};
  static const char* const owners[] = {"platform", "édition-équipe", "运维", R"(ops \"core\")", R"(data\\lake)"};
  bytes += out.size();
  out += R"({"generated_at":"2026-12-16T16:00:00Z","components":[)";
  std::uint64_t seed = 0x9e3779b97f4a7c15u;
  auto next = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  for (std::size_t i = 0; out.size() < bytes; ++i) {
    if (i) out += ',';
    std::uint64_t r = next();
    std::string id = "component-" + std::to_string(i);
    out += R"({"id":")" + id + R"(","name":"Component )" + std::to_string(i) + R"( <svc> & co","version":")" +
           std::to_string(r % 7) + "." + std::to_string(r % 31) + "." + std::to_string(r % 101) +
           R"(","state":")" + states[r % 4] + R"(","owner":")" + owners[(r >> 8) % 5] +
           R"(","pid":)" + std::to_string(1000 + r % 60000) + R"(,"cpu":)" +
           std::to_string((r % 10000) / 100.0) + R"(,"memory_mb":)" + std::to_string((r >> 16) % 4096) +
           R"(.5,"healthy":)" + ((r & 1) ? "true" : "false") + R"(,"last_error":)" +
           ((r & 2) ? "null" : R"x("timeout after 30s\nretrying\t(3/5)")x") + R"(,"tags":["tier-)" +
           std::to_string(r % 3) + R"(","zone-\u00e9",")" + id + R"("],"depends_on":[)" +
           (i ? R"("component-)" + std::to_string(r % i) + "\"" : std::string()) +
           R"(],"config":{"port":)" + std::to_string(8000 + r % 1000) +
           R"(,"tls":{"enabled":true,"ciphers":["TLS_AES_128_GCM_SHA256","TLS_CHACHA20"]},"ratio":)" +
           std::to_string(static_cast<double>(r % 1000003) / 7.0) + R"(,"labels":{"env":"prod","team":"t)" +
           std::to_string(r % 17) + R"("}}})";
  }
  out += "]}";
}

inline std::string componentRecords(std::size_t bytes) {
  std::string out;
  appendComponentRecords(out, bytes);
  return out;
}

}  // namespace bench
