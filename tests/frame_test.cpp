#include "runnerclient/internal/frame.h"

#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runnerclient/json/internal/payload_window.h"
#include "support/frame_bytes.h"

namespace runnerclient::detail {
namespace {

using namespace std::chrono_literals;
using testing_support::frameBytes;

// Serves fixed bytes, at most `chunk` per read; keeps every write apart, and can fail
// one after it delivered some of its bytes.
class MemoryConn final : public Conn {
 public:
  explicit MemoryConn(std::string input, std::size_t chunk = SIZE_MAX)
      : input_(std::move(input)), chunk_(chunk) {}

  Error read(char* buffer, std::size_t size, std::size_t& got) override {
    got = std::min({size, chunk_, input_.size() - offset_});
    std::memcpy(buffer, input_.data() + offset_, got);
    offset_ += got;
    return {};
  }
  Error write(std::string_view head, std::string_view body, std::size_t& delivered) override {
    std::string bytes = std::string(head).append(body);
    if (static_cast<int>(writes.size()) == failingWrite) {
      delivered = std::min(failAfter, bytes.size());
      return Error("connection reset");
    }
    delivered = bytes.size();
    writes.push_back(bytes);
    return {};
  }
  std::string unread() const { return input_.substr(offset_); }

  std::vector<std::string> writes;
  int failingWrite = -1;  // index of the write that fails
  std::size_t failAfter = 0;  // the bytes it delivers first

 private:
  std::string input_;
  std::size_t offset_ = 0;
  std::size_t chunk_;
};

std::string bytes(std::initializer_list<unsigned char> list) { return {list.begin(), list.end()}; }

TEST(FrameTest, ReadsAndFailures) {
  struct Case {
    const char* name;
    std::string input;
    std::string error;    // empty: success
    std::string payload;  // on success
    std::string unread;   // what the reader must leave for the next frame
  } cases[] = {
      {"empty stream", "", "read length prefix: EOF", "", ""},
      {"end within prefix", bytes({0, 0, 0}), "read length prefix: unexpected EOF", "", ""},
      {"zero length", bytes({0, 0, 0, 0}) + "{}", "frame size is zero", "", "{}"},
      {"end after prefix", bytes({0, 0, 0, 5}), "read payload: EOF", "", ""},
      {"end within payload", bytes({0, 0, 0, 5}) + "{}", "read payload: unexpected EOF", "", ""},
      {"one frame of two", frameBytes("{}") + frameBytes("null"), "", "{}", frameBytes("null")},
      {"length above 2^24", bytes({1, 0, 0, 0}) + "xy", "read payload: unexpected EOF", "", ""},
  };
  for (const Case& c : cases) {
    for (std::size_t chunk : {std::size_t{1}, SIZE_MAX}) {
      SCOPED_TRACE(std::string(c.name) + (chunk == 1 ? ", byte by byte" : ", at once"));
      MemoryConn conn(c.input, chunk);
      FrameBuffer payload;
      Error error = readFramePayload(conn, payload);
      EXPECT_EQ(error.text(), c.error);
      if (!error) {
        EXPECT_EQ(std::string_view(payload), c.payload);
      }
      EXPECT_EQ(conn.unread(), c.unread);
    }
  }
}

TEST(FrameTest, EndOfStreamIsTheWrappedCause) {
  MemoryConn conn(bytes({0, 0, 0, 9}) + "{");
  FrameBuffer payload;
  Error error = readFramePayload(conn, payload);
  ASSERT_NE(error.cause(), nullptr);
  EXPECT_EQ(error.message(), "read payload");
  EXPECT_EQ(error.cause()->text(), "unexpected EOF");
}

TEST(FrameTest, WritesThePingExampleInOneWrite) {
  const std::string ping =
      R"({"protocol_version":1,"request_id":"tessarine-1750000000000000000","method":"ping"})";
  ASSERT_EQ(ping.size(), 83u);
  MemoryConn conn("");
  ASSERT_FALSE(writeFramePayload(conn, ping));
  ASSERT_EQ(conn.writes.size(), 1u);
  EXPECT_EQ(conn.writes[0], bytes({0, 0, 0, 0x53}) + ping);

  MemoryConn back(conn.writes[0], 1);
  FrameBuffer payload;
  ASSERT_FALSE(readFramePayload(back, payload));
  EXPECT_EQ(std::string_view(payload), ping);
}

// The failure names the part whose bytes did not all go out.
TEST(FrameTest, WriteFailures) {
  const std::pair<std::size_t, const char*> cases[] = {
      {0, "write length prefix"}, {3, "write length prefix"}, {4, "write payload"}, {5, "write payload"}};
  for (auto [delivered, part] : cases) {
    SCOPED_TRACE(delivered);
    MemoryConn conn("");
    conn.failingWrite = 0;
    conn.failAfter = delivered;
    Error error = writeFramePayload(conn, "{}");
    EXPECT_EQ(error.text(), std::string(part) + ": connection reset");
    ASSERT_NE(error.cause(), nullptr);
    EXPECT_EQ(error.cause()->text(), "connection reset");
  }
}

TEST(FrameTest, RefusesPayloadTheLengthCannotDescribe) {
  // Only the size is looked at before refusing, so no real 4 GiB buffer is needed.
  const char byte = '{';
  MemoryConn conn("");
  Error error = writeFramePayload(conn, std::string_view(&byte, std::size_t{1} << 32));
  EXPECT_EQ(error.text(), "frame payload too large: 4294967296 bytes");
  EXPECT_TRUE(conn.writes.empty());
}

TEST(FrameTest, MemoryFollowsWhatArrivedNotWhatWasAnnounced) {
  struct Case {
    std::size_t sent;
    std::size_t maxCapacity;
  } cases[] = {{10, 64 * 1024}, {1 << 20, 2 << 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    MemoryConn conn(bytes({0xff, 0xff, 0xff, 0xff}) + std::string(c.sent, 'x'));
    FrameBuffer payload;
    EXPECT_EQ(readFramePayload(conn, payload).text(), "read payload: unexpected EOF");
    EXPECT_EQ(payload.size(), c.sent);
    EXPECT_LE(payload.capacity(), c.maxCapacity);
  }
}

// A window grows by whole doublings and, at the end, to an odd length. Remapping may grow
// it in place or must move it when the range after it is taken; copying is what systems
// without remapping do. Every way keeps the bytes and the huge-page boundary.
TEST(FrameTest, WindowsGrowKeepingTheirBytes) {
  struct Case {
    const char* name;
    WindowGrowth how;
    bool rangeAfterTaken;
  } cases[] = {
      {"remapped", WindowGrowth::remap, false},
      {"remapped, the range after it taken", WindowGrowth::remap, true},
      {"copied", WindowGrowth::copy, false},
  };
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  auto byteAt = [](std::size_t i) { return static_cast<char>(i * 7 % 251); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t size = 64 << 10;
    char* window = mapWindow(size);
    ASSERT_NE(window, nullptr);
    for (std::size_t i = 0; i < size; ++i) window[i] = byteAt(i);
    std::vector<void*> blockers;
    for (std::size_t to : {std::size_t{128} << 10, std::size_t{2} << 20, std::size_t{4} << 20,
                           (std::size_t{8} << 20) + 12345}) {
      if (c.rangeAfterTaken) {
        // At the hint when it is free; anywhere else means something holds it already.
        void* hint = window + (size + page - 1) / page * page;
        blockers.push_back(::mmap(hint, page, PROT_READ, MAP_PRIVATE | MAP_ANON, -1, 0));
      }
      char* grown = growWindow(window, size, to, c.how);
      ASSERT_NE(grown, nullptr) << to;
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(grown) % hugePage, 0u) << to;
      std::size_t kept = 0;
      while (kept < size && grown[kept] == byteAt(kept)) ++kept;
      EXPECT_EQ(kept, size) << to;
      for (std::size_t i = size; i < to; ++i) grown[i] = byteAt(i);
      window = grown;
      size = to;
    }
    unmapWindow(window, size);
    for (void* blocker : blockers)
      if (blocker != MAP_FAILED) ::munmap(blocker, page);
  }
}

// Frames over a real socket: large payloads arrive in many short reads.
TEST(FrameTest, LargeFrameOverSocket) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  UnixConn reader(fds[0]), writer(fds[1]);
  std::string big(3 << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);

  Error written;
  std::thread sender([&] { written = writeFramePayload(writer, big); });
  FrameBuffer payload;
  Error read = readFramePayload(reader, payload);
  sender.join();
  ASSERT_FALSE(written) << written.text();
  ASSERT_FALSE(read) << read.text();
  EXPECT_TRUE(std::string_view(payload) == big);
  EXPECT_EQ(payload.capacity(), big.size());
}

}  // namespace
}  // namespace runnerclient::detail
