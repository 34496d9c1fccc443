// Reading and writing a large `result`, the way a status listing of many components
// reaches the tool.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "fd_writer.h"
#include "runnerclient/json.h"
#include "runnerclient/json/internal/arena.h"
#include "runnerclient/json/internal/text_index.h"
#include "runnerclient/json/internal/validator.h"
#include "runnerclient/internal/messages.h"
#include "payload.h"
#include "shapes.h"

namespace {

constexpr std::string_view envelopeStart = R"({"protocol_version":1,"request_id":"bench","ok":true,"result":)";

const std::string& payload() {
  // The same result that bench_runner serves to the whole tool.
  static const std::string text = std::string(envelopeStart) + bench::componentRecords(std::size_t{64} << 20) + "}";
  return text;
}

void BM_ReadResponse(benchmark::State& state) {
  const std::string& text = payload();
  std::size_t bytes = 0;
  for (auto _ : state) {
    runnerclient::Response response;
    if (runnerclient::Error e = runnerclient::detail::decode(text, response)) state.SkipWithError(e.text().c_str());
    bytes = runnerclient::detail::bytesAllocated(response.Result);
    benchmark::DoNotOptimize(response);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["document_bytes"] = static_cast<double>(bytes);
  state.counters["payload_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ReadResponse)->Unit(benchmark::kMillisecond);

// Checking a listing of the given KiB and indexing it for printing, on one thread: the
// one pass that a `status` result and a `--params` object each take before anything else.
void BM_ValidateForPrinting(benchmark::State& state) {
  const std::string text = bench::componentRecords(static_cast<std::size_t>(state.range(0)) << 10);
  for (auto _ : state) {
    runnerclient::detail::TextStats stats;
    if (runnerclient::Error e = runnerclient::detail::validate(text, stats, runnerclient::detail::maxDepth,
                                                               runnerclient::detail::Indexing::forPrinting)) {
      state.SkipWithError(e.text().c_str());
    }
    benchmark::DoNotOptimize(stats);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ValidateForPrinting)->Arg(20)->Arg(126)->Arg(64 << 10)->Unit(benchmark::kMicrosecond);

void BM_WriteIndented(benchmark::State& state) {
  runnerclient::Response response;
  if (runnerclient::Error e = runnerclient::detail::decode(payload(), response)) state.SkipWithError(e.text().c_str());
  for (auto _ : state) {
    std::string out;
    if (runnerclient::Error e = write(response.Result.root(), {true, false}, out)) state.SkipWithError(e.text().c_str());
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload().size()));
}
BENCHMARK(BM_WriteIndented)->Unit(benchmark::kMillisecond);

// Counts what it is handed, as a reader of the tool's output would take it.
class CountingWriter final : public runnerclient::Writer {
 public:
  runnerclient::Error write(std::string_view piece) override {
    benchmark::DoNotOptimize(piece.data());
    written += piece.size();
    return {};
  }
  std::size_t written = 0;
};

// The way the tool prints: pieces handed to a writer as they fill.
void BM_WriteIndentedStreamed(benchmark::State& state) {
  runnerclient::Response response;
  if (runnerclient::Error e = runnerclient::detail::decode(payload(), response)) state.SkipWithError(e.text().c_str());
  for (auto _ : state) {
    CountingWriter count;
    if (runnerclient::Error e = write(response.Result.root(), {true, false}, count, "\n")) {
      state.SkipWithError(e.text().c_str());
    }
    benchmark::DoNotOptimize(count.written);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload().size()));
}
BENCHMARK(BM_WriteIndentedStreamed)->Unit(benchmark::kMillisecond);

// The way the tool reads and prints a response: the frame's own text decoded, the
// result printed straight from it.
void BM_ReadAndPrintResponse(benchmark::State& state) {
  const std::string& text = payload();
  for (auto _ : state) {
    state.PauseTiming();
    std::shared_ptr<char> owned(new char[text.size()], std::default_delete<char[]>());
    std::memcpy(owned.get(), text.data(), text.size());
    state.ResumeTiming();
    runnerclient::Response response;
    if (runnerclient::Error e = runnerclient::detail::decode(owned, text.size(), response)) state.SkipWithError(e.text().c_str());
    CountingWriter count;
    if (runnerclient::Error e = write(response.Result.root(), {true, false}, count, "\n")) state.SkipWithError(e.text().c_str());
    benchmark::DoNotOptimize(count.written);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadAndPrintResponse)->Unit(benchmark::kMillisecond);

// Printing a small value kept in its text, as the tool prints one: the 126 KiB object of
// `call --params` into its request (0: compact, keys sorted, "<>&" escaped) and a 20 KiB
// `status` result indented to a writer (1).
void BM_PrintSmallFromText(benchmark::State& state) {
  bool indented = state.range(0) == 1;
  std::string text = bench::componentRecords(indented ? std::size_t{20} << 10 : std::size_t{126} << 10);
  runnerclient::json::Document doc;
  if (runnerclient::Error e = runnerclient::json::parse(text, doc)) state.SkipWithError(e.text().c_str());
  for (auto _ : state) {
    if (indented) {
      CountingWriter count;
      if (runnerclient::Error e = write(doc.root(), {true, false}, count, "\n")) state.SkipWithError(e.text().c_str());
      benchmark::DoNotOptimize(count.written);
    } else {
      std::string out;
      if (runnerclient::Error e = write(doc.root(), runnerclient::json::wireStyle, out)) state.SkipWithError(e.text().c_str());
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PrintSmallFromText)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The printing the tool does once a response is read, into a file: the result's array
// printed in segments on two threads (1) against one pass on one thread (0, no marks
// recorded as the text was read).
void BM_PrintFromTextToFile(benchmark::State& state) {
  const std::string& text = payload();
  std::size_t spacing = runnerclient::detail::elementMarkSpacing;
  if (state.range(0) == 0) runnerclient::detail::elementMarkSpacing = SIZE_MAX;
  std::shared_ptr<char> owned(new char[text.size()], std::default_delete<char[]>());
  std::memcpy(owned.get(), text.data(), text.size());
  runnerclient::Response response;
  runnerclient::Error decoded = runnerclient::detail::decode(owned, text.size(), response);
  runnerclient::detail::elementMarkSpacing = spacing;
  if (decoded) state.SkipWithError(decoded.text().c_str());
  char path[] = "/tmp/json_bench_out.XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) state.SkipWithError("mkstemp failed");
  unlink(path);
  for (auto _ : state) {
    state.PauseTiming();
    if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) state.SkipWithError("truncating failed");
    state.ResumeTiming();
    tessarine::FdWriter file(fd, "file");  // as the tool's standard output redirected to one
    if (runnerclient::Error e = write(response.Result.root(), {true, false}, file, "\n")) state.SkipWithError(e.text().c_str());
  }
  close(fd);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PrintFromTextToFile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Peak memory per payload shape. Each shape is read in a process of its own, since the
// peak resident set only ever grows: the response text is written once into memory
// reserved for it (as a received frame is), then read as the tool reads a response.

struct Usage {
  double peakBytes;
  double cpuSeconds;
};

Usage usage() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
#ifdef __APPLE__
  double peak = static_cast<double>(r.ru_maxrss);  // bytes there, KiB elsewhere
#else
  double peak = static_cast<double>(r.ru_maxrss) * 1024;
#endif
  return {peak, static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
                    static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6};
}

// Prints: payload bytes, peak bytes above the start, document bytes, CPU seconds to read.
int measureShape(const bench::Shape& shape, std::size_t bytes) {
  Usage start = usage();
  std::string text;
  text.reserve(envelopeStart.size() + bytes + 4096);
  text = envelopeStart;
  shape.append(text, bytes);
  text += '}';
  // Owned like a received frame, so strings stay in it as they do in the tool.
  auto owner = std::make_shared<std::string>(std::move(text));
  std::size_t size = owner->size();
  Usage before = usage();
  runnerclient::Response response;
  if (runnerclient::Error e = runnerclient::detail::decode(std::shared_ptr<char>(owner, owner->data()), size, response)) {
    std::fprintf(stderr, "%s: %s\n", std::string(shape.name).c_str(), e.text().c_str());
    return 1;
  }
  Usage after = usage();
  std::printf("%zu %.0f %zu %.6f\n", size, after.peakBytes - start.peakBytes, runnerclient::detail::bytesAllocated(response.Result),
              after.cpuSeconds - before.cpuSeconds);
  return 0;
}

int shapeTable(const char* self, std::size_t bytes) {
  std::printf("\nPeak memory reading a response of each shape (payload included, as a frame is):\n");
  std::printf("%-36s %10s %10s %13s %13s %11s\n", "shape", "payload MB", "peak MB", "peak/payload", "doc/payload",
              "read MB/s");
  for (std::size_t i = 0; i < std::size(bench::shapes); ++i) {
    std::string command(self);
    command.append(" --shape-memory ").append(std::to_string(i)).append(" ").append(std::to_string(bytes));
    FILE* child = popen(command.c_str(), "r");
    std::size_t payload = 0, document = 0;
    double peak = 0, seconds = 0;
    int fields = child ? std::fscanf(child, "%zu %lf %zu %lf", &payload, &peak, &document, &seconds) : 0;
    if (!child || pclose(child) != 0 || fields != 4) return 1;
    std::printf("%-36s %10.1f %10.1f %12.2fx %12.2fx %11.0f\n", std::string(bench::shapes[i].name).c_str(), payload / 1e6,
                peak / 1e6, peak / static_cast<double>(payload), static_cast<double>(document) / static_cast<double>(payload),
                payload / 1e6 / seconds);
  }
  return 0;
}

}  // namespace

// json_bench [benchmark flags]        the benchmarks
// json_bench --shape-memory [BYTES]   the memory table (default 100 MB payloads)
int main(int argc, char** argv) {
  if (argc >= 2 && std::string_view(argv[1]) == "--shape-memory") {
    std::size_t bytes = 100'000'000;
    if (argc == 4) return measureShape(bench::shapes[std::strtoul(argv[2], nullptr, 10)], std::strtoul(argv[3], nullptr, 10));
    if (argc == 3) bytes = std::strtoul(argv[2], nullptr, 10);
    return shapeTable(argv[0], bytes);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
