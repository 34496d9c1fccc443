// A realistic large `result` object: a listing of component records as a runner returns
// it. Records are about a KiB, nested objects and arrays, keys in no particular order
// (some upper case, non-ASCII or escaped); texts hold raw 2-, 3- and 4-byte UTF-8,
// \u escapes with surrogate pairs, every short escape, and "<>&"; there is about one
// number every 16 bytes, a fifth of them not in the shortest form they are printed in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace bench {

class ListingWriter {
 public:
  explicit ListingWriter(std::string& out) : out_(out) {}

  void record(std::size_t i) {
    static const char* const states[] = {"running", "stopped", "starting", "degraded"};
    static const char* const owners[] = {
        "platform", "édition-équipe", "运维团队", R"(ops \"core\")", R"(data\\lake)", "🚀 launch",
        R"(caf\u00e9 \ud83d\ude80 \/srv)"};
    std::uint64_t r = next();
    put(R"({"id":"component-)"), integer(i), put(R"(","Name":"Component )"), integer(i);
    put(R"( <svc> & co","state":")"), put(states[r % 4]), put(R"(","version":")");
    integer(r % 7), put("."), integer(r % 31), put("."), integer(r % 101);
    put(R"(","owner":")"), put(owners[(r >> 8) % 7]), put(R"(","pid":)"), number();
    put(R"(,"cpu":)"), number(), put(R"(,"memory_mb":)"), number();
    put(R"(,"healthy":)"), put(r & 1 ? "true" : "false"), put(R"(,"last_error":)");
    put(r & 2 ? "null" : R"("timeout after 30s\nretrying\t(3/5)\r\n\b\f \"quoted\" \\ \/ 𝄞")");
    put(R"(,"Zone":"eu-west-)"), integer(r % 3), put(R"(","\u00e9tat":"ok","été":"chaud",)");
    put(R"("metrics":{"requests":)"), number(), put(R"(,"errors":)"), number(), put(R"(,"latency_ms":)");
    numbers(5), put(R"(,"p99":)"), number(), put(R"(,"P50":)"), number(), put(R"(,"throughput":)"), number();
    put(R"(},"samples":)"), numbers(40), put(R"(,"history":[)");
    for (int h = 0; h < 4; ++h) {
      put(h ? "," : ""), put(R"({"t":)"), number(), put(R"(,"cpu":)"), number(), put(R"(,"rss":)"), number();
      put(R"(,"load":)"), numbers(3), put("}");
    }
    put(R"(],"config":{"port":)"), number();
    put(R"(,"tls":{"enabled":true,"ciphers":["TLS_AES_128_GCM_SHA256","TLS_CHACHA20"]},"ratio":)"), number();
    put(R"(,"limits":{"max":)"), number(), put(R"(,"min":)"), number(), put(R"(,"scale":)"), number();
    put(R"(}},"labels":{"env":"prod","team":"t)"), integer(r % 17);
    put(R"(","emoji":"🚀✨","note":"<b>&amp;</b>"},"depends_on":[)");
    if (i > 0) put(R"("component-)"), integer(r % i), put("\"");
    put(R"(],"tags":["tier-)"), integer(r % 3), put(R"(","zone-\u00e9","\u65e5\u672c"]})");
  }

 private:
  std::uint64_t next() {
    seed_ ^= seed_ << 13;
    seed_ ^= seed_ >> 7;
    seed_ ^= seed_ << 17;
    return seed_;
  }
  void put(const char* text) { out_ += text; }
  void integer(std::uint64_t n) { out_ += std::to_string(n); }
  void formatted(const char* format, auto... args) {
    char buffer[64];
    out_.append(buffer, static_cast<std::size_t>(std::snprintf(buffer, sizeof buffer, format, args...)));
  }
  // Four in five already in the form they are printed in: integers, and decimals of up
  // to three places; the rest in every form that printing rewrites.
  void number() {
    std::uint64_t r = next();
    std::uint64_t m = (r >> 16) % 1000000;
    switch (r % 20) {
      case 0: formatted("%llu.0", static_cast<unsigned long long>(m % 1000)); return;
      case 1:
      case 4: {
        static const char* const odd[] = {"1E+2", "-0.0", "0.000001", "1.5e+21", "5e-324", "2.50", "1.0e1", "0E0"};
        put(odd[(r >> 8) % 8]);
        return;
      }
      case 2: formatted("%.17g", static_cast<double>(m) / 997.0); return;
      case 3:
        if (r & 0x100) {
          formatted("%.3e", static_cast<double>(m) * 1234.5);
        } else if (r & 0x200) {
          formatted("%llu", static_cast<unsigned long long>((std::uint64_t{1} << 53) + m));
        } else {
          formatted("1844674407370955%04llu", static_cast<unsigned long long>(m % 10000));
        }
        return;
      case 5:
      case 6:
      case 7: formatted("-%llu", static_cast<unsigned long long>(m % 5000)); return;
      case 8:
      case 9:
      case 10:
      case 11:
      case 12: integer(m); return;
      default: {
        std::uint64_t fraction = r % 1000;
        while (fraction % 10 == 0 && fraction > 0) fraction /= 10;
        formatted(fraction ? "%llu.%llu" : "%llu", static_cast<unsigned long long>(m % 10000),
                  static_cast<unsigned long long>(fraction));
      }
    }
  }
  void numbers(int count) {
    put("[");
    for (int k = 0; k < count; ++k) put(k ? "," : ""), number();
    put("]");
  }

  std::string& out_;
  std::uint64_t seed_ = 0x9e3779b97f4a7c15u;
};

// Appends compact JSON text of one object of at least `bytes` bytes; the same text
// every time.
inline void appendComponentRecords(std::string& out, std::size_t bytes) {
  bytes += out.size();
  out += R"({"generated_at":"2026-12-16T16:00:00Z","components":[)";
  ListingWriter writer(out);
  for (std::size_t i = 0; out.size() < bytes; ++i) {
    if (i) out += ',';
    writer.record(i);
  }
  out += "]}";
}

inline std::string componentRecords(std::size_t bytes) {
  std::string out;
  appendComponentRecords(out, bytes);
  return out;
}

}  // namespace bench
