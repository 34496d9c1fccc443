// Receiving a large payload: the buffer grows as the bytes arrive. The bytes come from
// memory, so the figure is the buffer's cost (mapping, faulting pages in, copying) and
// not the socket's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "runnerclient/internal/conn.h"
#include "runnerclient/internal/frame.h"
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

}  // namespace

BENCHMARK_MAIN();
