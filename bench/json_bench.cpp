// Reading and writing a large `result`, the way a status listing of many components
// reaches the tool.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "runnerclient/json.h"
#include "runnerclient/messages.h"

namespace {

// A Response frame payload of about `size` bytes: component records with escaped and
// non-ASCII texts, integers, floats, booleans, nulls, nested objects and arrays.
std::string makePayload(std::size_t size) {
  std::string text = R"({"protocol_version":1,"request_id":"bench","ok":true,"result":{"components":[)";
  std::uint64_t seed = 0x2545F4914F6CDD1Dull;
  auto next = [&] { return seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17; };
  for (std::size_t i = 0; text.size() < size; ++i) {
    if (i > 0) text += ',';
    std::string n = std::to_string(i);
    text += R"({"id":"component-)" + n + R"(","name":"Service \")" + n + R"(\" caf\u00e9 – 日本語",)";
    text += R"("status":")" + std::string(next() % 3 ? "running" : "stopped") + R"(","pid":)" + std::to_string(next() % 100000);
    text += R"(,"cpu":)" + std::to_string(static_cast<double>(next() % 10000) / 100) + R"(,"enabled":)" + (next() % 2 ? "true" : "false");
    text += R"(,"last_error":null,"restarts":)" + std::to_string(next() % 10);
    text += R"(,"ports":[)" + std::to_string(8000 + next() % 1000) + "," + std::to_string(9000 + next() % 1000) + "]";
    text += R"(,"tags":["web","prod","zone-)" + std::to_string(next() % 8) + R"("])";
    text += R"(,"update":{"available":false,"version":"1.)" + std::to_string(next() % 40) + R"(.0","channel":"stable"})";
    text += R"(,"description":"line one\nline two\twith tab and a long enough tail to look like prose"})";
  }
  text += "]}}";
  return text;
}

const std::string& payload() {
  static const std::string text = makePayload(std::size_t{64} << 20);
  return text;
}

void BM_ReadResponse(benchmark::State& state) {
  const std::string& text = payload();
  std::size_t bytes = 0;
  for (auto _ : state) {
    runnerclient::Response response;
    if (runnerclient::Error e = runnerclient::decode(text, response)) state.SkipWithError(e.text().c_str());
    bytes = response.Result.bytesAllocated();
    benchmark::DoNotOptimize(response);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["document_bytes"] = static_cast<double>(bytes);
  state.counters["payload_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ReadResponse)->Unit(benchmark::kMillisecond);

void BM_WriteIndented(benchmark::State& state) {
  runnerclient::Response response;
  if (runnerclient::Error e = runnerclient::decode(payload(), response)) state.SkipWithError(e.text().c_str());
  for (auto _ : state) {
    std::string out;
    if (runnerclient::Error e = write(response.Result.root(), {true, false}, out)) state.SkipWithError(e.text().c_str());
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload().size()));
}
BENCHMARK(BM_WriteIndented)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
