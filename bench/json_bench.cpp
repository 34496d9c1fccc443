// Reading and writing a large `result`, the way a status listing of many components
// reaches the tool.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "runnerclient/json.h"
#include "runnerclient/messages.h"
#include "payload.h"

namespace {

const std::string& payload() {
  // The same result that bench_runner serves to the whole tool.
  static const std::string text = R"({"protocol_version":1,"request_id":"bench","ok":true,"result":)" +
                                  bench::componentRecords(std::size_t{64} << 20) + "}";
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

// The way the tool prints: pieces handed to a sink as they fill.
void BM_WriteIndentedStreamed(benchmark::State& state) {
  runnerclient::Response response;
  if (runnerclient::Error e = runnerclient::decode(payload(), response)) state.SkipWithError(e.text().c_str());
  for (auto _ : state) {
    std::size_t written = 0;
    runnerclient::json::Sink count = [&written](std::string_view piece) {
      benchmark::DoNotOptimize(piece.data());
      written += piece.size();
      return runnerclient::Error();
    };
    if (runnerclient::Error e = write(response.Result.root(), {true, false}, count, "\n")) {
      state.SkipWithError(e.text().c_str());
    }
    benchmark::DoNotOptimize(written);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload().size()));
}
BENCHMARK(BM_WriteIndentedStreamed)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
