// Receiving a large payload: the buffer grows as the bytes arrive. The bytes come from
// memory, so the figure is the buffer's cost (mapping, faulting pages in, copying) and
// not the socket's. Then a large response over a socket, validated and indexed once
// received, or on a second thread as it arrives.
#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include "runnerclient/internal/conn.h"
#include "runnerclient/internal/frame.h"
#include "payload.h"
#include "support/frame_bytes.h"

namespace {

// Serves a frame's bytes, at most a socket buffer's worth per read.
class MemoryConn final : public runnerclient::detail::Conn {
 public:
  explicit MemoryConn(std::string_view input) : input_(input) {}
  runnerclient::Error read(char* buffer, std::size_t size, std::size_t& got) override {
    got = std::min({size, input_.size(), std::size_t{256} << 10});
    std::memcpy(buffer, input_.data(), got);
    input_.remove_prefix(got);
    return {};
  }
  runnerclient::Error write(std::string_view head, std::string_view body, std::size_t& delivered) override {
    delivered = head.size() + body.size();
    return {};
  }

 private:
  std::string_view input_;
};

void BM_ReadFrame(benchmark::State& state) {
  const std::string frame = testing_support::frameBytes(std::string(static_cast<std::size_t>(state.range(0)) << 20, ' '));
  for (auto _ : state) {
    MemoryConn conn(frame);
    runnerclient::detail::FrameBuffer payload;
    if (runnerclient::Error e = runnerclient::detail::readFramePayload(conn, payload)) state.SkipWithError(e.text().c_str());
    benchmark::DoNotOptimize(payload.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}
BENCHMARK(BM_ReadFrame)->ArgName("MiB")->Arg(1)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);

// A socket whose reads note when the last of `expected` bytes came.
class TimedConn final : public runnerclient::detail::Conn {
 public:
  TimedConn(int fd, std::size_t expected) : conn_(fd), left_(expected) {}
  runnerclient::Error read(char* buffer, std::size_t size, std::size_t& got) override {
    runnerclient::Error e = conn_.read(buffer, size, got);
    left_ -= std::min(left_, got);
    if (left_ == 0 && got > 0) lastByte = std::chrono::steady_clock::now();
    return e;
  }
  runnerclient::Error write(std::string_view, std::string_view, std::size_t&) override { return {}; }
  std::chrono::steady_clock::time_point lastByte;

 private:
  runnerclient::detail::UnixConn conn_;
  std::size_t left_;
};

// Validated once received when `whileArriving` is 0, else as it arrives. `tail_ms` is the
// time from the last byte received to the payload validated and indexed.
void BM_ReadResponse(benchmark::State& state) {
  using namespace runnerclient::detail;
  const bool whileArriving = state.range(1) != 0;
  const std::string frame = testing_support::frameBytes(
      R"({"protocol_version":1,"request_id":"bench","ok":true,"result":)" +
      bench::componentRecords(static_cast<std::size_t>(state.range(0)) << 20) + "}");
  double tail = 0;
  for (auto _ : state) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) state.SkipWithError("socketpair");
    TimedConn conn(fds[0], frame.size());
    UnixConn sender(fds[1]);
    std::thread sending([&] { (void)sender.write(frame); });
    FrameBuffer payload;
    EarlyValidation early;
    runnerclient::Error e = whileArriving ? readFramePayload(conn, payload, maxDepth, early) : readFramePayload(conn, payload);
    if (!e && !whileArriving) e = validate(payload, early.stats, maxDepth, Indexing::forPrinting);
    if (!e && whileArriving && !early.done) e = runnerclient::Error("not validated as it arrived");
    if (!e) e = early.error;
    tail += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - conn.lastByte).count();
    sending.join();
    if (e) state.SkipWithError(e.text().c_str());
    benchmark::DoNotOptimize(early.stats.index);
  }
  state.counters["tail_ms"] = benchmark::Counter(tail, benchmark::Counter::kAvgIterations);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}
BENCHMARK(BM_ReadResponse)
    ->ArgNames({"MiB", "whileArriving"})
    ->Args({64, 0})
    ->Args({64, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
