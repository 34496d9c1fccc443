#include "runnerclient/internal/frame.h"

#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runnerclient/deadline.h"
#include "runnerclient/json/internal/payload_window.h"
#include "runnerclient/response.h"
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

// Building from a list keeps zero bytes, which would end a string made from a plain literal.
std::string bytes(std::initializer_list<unsigned char> list) { return {list.begin(), list.end()}; }

// An end of input before the first byte of a part reads as "EOF", and one after at least one byte
// as "unexpected EOF". In the row with length bytes 1, 0, 0, 0 the length is 16777216, so the two
// bytes that follow leave the payload unfinished.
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
    // Single-byte reads split both the prefix and the payload at every position; the result has to
    // match that of one large read.
    for (std::size_t chunk : {std::size_t{1}, SIZE_MAX}) {
      SCOPED_TRACE(std::string(c.name) + (chunk == 1 ? ", byte by byte" : ", at once"));
      MemoryConn conn(c.input, chunk);
      FrameBuffer payload;
      Error error = readFramePayload(conn, payload);
      EXPECT_EQ(error.text(), c.error);
      if (!error) {
        EXPECT_EQ(std::string_view(payload), c.payload);
      }
      // Reading past the frame would swallow the start of the next one, so the leftover input is
      // checked after failures too.
      EXPECT_EQ(conn.unread(), c.unread);
    }
  }
}

TEST(FrameTest, EndOfStreamIsTheWrappedCause) {
  MemoryConn conn(bytes({0, 0, 0, 9}) + "{");
  FrameBuffer payload;
  Error error = readFramePayload(conn, payload);
  // The check for null must stop the test here, since the lines below follow the pointer.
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
  // The size is 2 to the power 32, or 4294967296, one more than a four-byte length can hold. The
  // view claims far more than the single byte behind it, so its contents must not be read.
  Error error = writeFramePayload(conn, std::string_view(&byte, std::size_t{1} << 32));
  EXPECT_EQ(error.text(), "frame payload too large: 4294967296 bytes");
  EXPECT_TRUE(conn.writes.empty());
}

// The prefix announces 4294967295 bytes, yet 10 bytes may cost at most 64 KiB and 1 MiB at most 2
// MiB. After the failure the buffer still holds the part that arrived.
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
  // The pattern repeats after 251 bytes, which does not divide a page size, so contents moved by
  // whole pages would not match by chance.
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
        // The hint is the end of the window rounded up to a page. Without MAP_FIXED the call never
        // replaces an existing mapping; it may land elsewhere, so the address is kept for the
        // release below.
        blockers.push_back(::mmap(hint, page, PROT_READ, MAP_PRIVATE | MAP_ANON, -1, 0));
      }
      char* grown = growWindow(window, size, to, c.how);
      ASSERT_NE(grown, nullptr) << to;
      // The alignment must hold after each growth, also when the window has moved.
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(grown) % hugePage, 0u) << to;
      // Counting the matching bytes from the front makes a failure show the offset of the first
      // wrong one.
      std::size_t kept = 0;
      while (kept < size && grown[kept] == byteAt(kept)) ++kept;
      EXPECT_EQ(kept, size) << to;
      // Filling the new part lets the next growth check the whole window and not just its first 64
      // KiB.
      for (std::size_t i = size; i < to; ++i) grown[i] = byteAt(i);
      window = grown;
      size = to;
    }
    // The size must be the current one, as the window has grown since it was mapped.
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
  // The writer needs its own thread: 3 MiB is more than a socket usually buffers, so a write on
  // this thread could block before the read begins.
  std::thread sender([&] { written = writeFramePayload(writer, big); });
  FrameBuffer payload;
  Error read = readFramePayload(reader, payload);
  // Joining first makes it sound to read the sender's result, and an ASSERT that returned with the
  // thread still joinable would end the whole program.
  sender.join();
  ASSERT_FALSE(written) << written.text();
  ASSERT_FALSE(read) << read.text();
  EXPECT_TRUE(std::string_view(payload) == big);
  // The finished buffer has no spare room: its capacity is exactly the 3 MiB of the payload.
  EXPECT_EQ(payload.capacity(), big.size());
}

// Serves a frame in reads of `chunk` bytes, then fails with `failure` or, without one,
// ends the stream. It takes the address range just after each buffer it is handed, so
// that every growth of a large buffer moves it, and counts where the buffers started.
class ArrivalConn final : public Conn {
 public:
  ArrivalConn(std::string input, std::size_t chunk, std::string failure = "")
      : input_(std::move(input)), chunk_(chunk), failure_(std::move(failure)) {}
  ~ArrivalConn() override {
    for (void* blocker : blockers_)
      if (blocker != MAP_FAILED) ::munmap(blocker, page_);
  }

  Error read(char* buffer, std::size_t size, std::size_t& got) override {
    if (offset_ >= 4) {
      const char* start = buffer - (offset_ - 4);
      if (starts.empty() || starts.back() != start) starts.push_back(start);
      auto end = (reinterpret_cast<std::uintptr_t>(buffer + size) + page_ - 1) / page_ * page_;
      if (end != blockedAt_) {
        blockedAt_ = end;
        blockers_.push_back(::mmap(reinterpret_cast<void*>(end), page_, PROT_NONE, MAP_PRIVATE | MAP_ANON, -1, 0));
      }
    }
    if (offset_ == input_.size() && !failure_.empty()) return Error(failure_);
    got = std::min({size, chunk_, input_.size() - offset_});
    std::memcpy(buffer, input_.data() + offset_, got);
    offset_ += got;
    return {};
  }
  Error write(std::string_view, std::string_view, std::size_t&) override { return {}; }

  std::vector<const char*> starts;  // of the payload's buffer, each time it moved

 private:
  std::string input_;
  std::size_t chunk_;
  std::string failure_;
  std::size_t offset_ = 0;
  std::size_t page_ = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::uintptr_t blockedAt_ = 0;
  std::vector<void*> blockers_;
};

// A response of about `bytes` bytes whose result repeats every kind of token, keys out of
// order, strings with escapes and beyond ASCII, numbers of every form.
std::string largeResponse(std::size_t bytes) {
  std::string text = R"({"protocol_version":1,"request_id":"r","ok":true,"result":{"items":[)";
  for (std::size_t i = 0; text.size() < bytes; ++i) {
    if (i > 0) text += ",\n ";
    text += R"({"zeta":"plain )" + std::to_string(i) +
            R"(","b\u00e9ta":[-12.5e+3,0,7E-2,1e308,true,false,null,{},[],{"y":1,"x":[2]}],)"
            R"("alpha":"esc \" \\ \/ \b\f\n\r\t \ud83d\ude80 Ã©", "Ã©tÃ©" : {"q":null}, "alpha":0.25})";
  }
  return text + "]}}";
}

std::string printed(const Response& response) {
  std::string out;
  EXPECT_FALSE(writeResponse(response, json::Style{true, false}, out));
  return out;
}

// Past the first MiB, a second thread validates and indexes what has arrived; the
// response reads and prints as one validated once whole does, however the bytes come
// and however often the buffer moves under the waiting thread.
TEST(FrameTest, LargePayloadIsValidatedWhileItArrives) {
  // Long enough that the thread is handed the bytes in several steps.
  const std::string text = largeResponse(3 * ArrivingText::readerStep);
  Response whole;
  ASSERT_FALSE(decode(std::string_view(text), whole));
  TextStats wholeStats;
  ASSERT_FALSE(validate(text, wholeStats, maxDepth, Indexing::forPrinting));
  ASSERT_FALSE(wholeStats.wideNumbers.empty());
  for (std::size_t chunk : {std::size_t{4093}, std::size_t{65536 + 7}, std::size_t{1} << 20}) {
    SCOPED_TRACE(chunk);
    ArrivalConn conn(frameBytes(text), chunk);
    FrameBuffer payload;
    EarlyValidation early;
    ASSERT_FALSE(readFramePayload(conn, payload, maxDepth, early));
    EXPECT_TRUE(std::string_view(payload) == text);
    EXPECT_TRUE(early.done);
    EXPECT_FALSE(early.error) << early.error.text();
    EXPECT_GE(conn.starts.size(), 3u);  // moved while the thread ran
    EXPECT_EQ(early.stats.members, wholeStats.members);
    EXPECT_EQ(early.stats.sizes, wholeStats.sizes);
    EXPECT_EQ(early.stats.wideNumbers, wholeStats.wideNumbers);

    ArrivalConn again(frameBytes(text), chunk);
    Response response;
    Error e = readFrame(again, response);
    ASSERT_FALSE(e) << e.text();
    EXPECT_TRUE(printed(response) == printed(whole));
  }
}

// Once the payload is in, the receiving thread validates a later part of it, from an
// element of the listing on, while the validating thread ends the first: the response
// reads and prints as one validated once whole does, wherever the part starts.
TEST(FrameTest, ALaterPartValidatedOnTheReceivingThreadIsTakenOver) {
  const std::string text = largeResponse(3 << 20);
  Response whole;
  ASSERT_FALSE(decode(std::string_view(text), whole));
  const std::size_t listing = text.find("{\"zeta");
  struct Case {
    const char* name;
    std::size_t at;
  } cases[] = {
      {"an element midway", text.find("{\"zeta", text.size() / 2)},
      {"an array inside an element", text.find("[-12.5e+3", text.size() / 2)},
      {"the first element", listing},
      {"the last element", text.rfind("{\"zeta")},
      {"a place in a string", text.find("plain", text.size() / 2)},
      {"a place in the envelope", text.find("\"result\"")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.at, std::string::npos);
    // The thread is a MiB behind when the place is known, so it comes to it after.
    std::size_t behind = std::max(c.at, std::size_t{1} << 20) - (std::size_t{1} << 20);
    ValidationThread validation(text.size(), payloadDepthLimit<Response>);
    ASSERT_TRUE(validation.start(text.data(), std::max<std::size_t>(behind, 1)));
    validation.text().arrived(text.data(), text.size());
    EarlyValidation early;
    validation.finish(early, text, c.at);
    ASSERT_TRUE(early.done);
    ASSERT_FALSE(early.error) << early.error.text();
    std::shared_ptr<char> shared(new char[text.size()], std::default_delete<char[]>());
    std::memcpy(shared.get(), text.data(), text.size());
    Response response;
    Error e = decode(shared, text.size(), early.stats, response);
    ASSERT_FALSE(e) << e.text();
    EXPECT_TRUE(printed(response) == printed(whole));
  }
}

// Small payloads take no thread: they are validated once whole.
TEST(FrameTest, OnlyAPayloadPastTheFirstMiBIsValidatedWhileItArrives) {
  struct Case {
    std::size_t size;
    bool whileArriving;
  } cases[] = {{100, false}, {validateWhileArrivingFrom, false}, {validateWhileArrivingFrom + 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::string text = "[" + std::string(c.size - 3, ' ') + "1]";
    ArrivalConn conn(frameBytes(text), 1 << 16);
    FrameBuffer payload;
    EarlyValidation early;
    ASSERT_FALSE(readFramePayload(conn, payload, maxDepth, early));
    EXPECT_EQ(early.done, c.whileArriving);
    EXPECT_FALSE(early.error);
  }
}

// A failure to receive stops the validating thread and is what is reported, before any
// fault in the JSON; a fault in the JSON found early is reported once the frame is whole,
// as it is when validating it whole.
TEST(FrameTest, FailuresWhileValidatingAreTheOnesReceivingWholeGives) {
  const std::string text = largeResponse(3 << 20);
  auto spoilt = [&](std::size_t at) { return text.substr(0, at) + "}" + text.substr(at + 1); };
  // The last bytes before a growth end inside an exponent, which the thread reads again
  // once the digits end: if the receive then fails, they must be read where they moved.
  std::string exponentAtGrowth = R"({"protocol_version":1,"result":[")";
  exponentAtGrowth += std::string((2 << 20) - exponentAtGrowth.size() - 6, 'x') + "\",1e55";
  exponentAtGrowth += ",2]}";
  auto jsonError = [](const std::string& payload) {
    Response whole;
    return Error("unmarshal payload", decode(std::string_view(payload), whole)).text();
  };
  struct Case {
    const char* name;
    std::string payload;
    std::size_t sent;     // the payload's bytes that arrive
    std::string failure;  // of the read after those, if any
    std::string error;
  } cases[] = {
      {"invalid before the thread starts", spoilt(100), SIZE_MAX, "", jsonError(spoilt(100))},
      {"invalid while it runs", spoilt(1536 << 10), SIZE_MAX, "", jsonError(spoilt(1536 << 10))},
      {"invalid in the last byte", text.substr(0, text.size() - 1) + "]", SIZE_MAX, "",
       jsonError(text.substr(0, text.size() - 1) + "]")},
      {"ends early", text, 2 << 20, "", "read payload: unexpected EOF"},
      {"ends early, invalid too", spoilt(100), 2 << 20, "", "read payload: unexpected EOF"},
      {"read fails", text, 2 << 20, "read unix @->@: i/o timeout", "read payload: read unix @->@: i/o timeout"},
      {"read fails once the buffer moved", exponentAtGrowth, 2 << 20, "read unix @->@: i/o timeout",
       "read payload: read unix @->@: i/o timeout"},
      {"read fails, invalid too", spoilt(1536 << 10), 2 << 20, "read unix @->@: operation was interrupted",
       "read payload: read unix @->@: operation was interrupted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string frame = frameBytes(c.payload).substr(0, 4 + std::min(c.sent, c.payload.size()));
    ArrivalConn conn(frame, 4093, c.failure);
    Response response;
    EXPECT_EQ(readFrame(conn, response).text(), c.error);
  }
}

// A deadline or an interruption that comes while the thread waits for bytes ends the
// read at once, the thread stopped and joined.
TEST(FrameTest, DeadlineOrInterruptionEndsAReadWhileValidating) {
  for (bool interrupted : {false, true}) {
    SCOPED_TRACE(interrupted ? "interrupted" : "past the deadline");
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    Deadline interruption;
    UnixConn reader(fds[0], interruption), writer(fds[1]);
    ASSERT_FALSE(reader.setDeadline(Deadline::Clock::now() + (interrupted ? 60s : 200ms)));
    const std::string frame = frameBytes(largeResponse(3 << 20));
    std::thread sender([&] {
      (void)writer.write(std::string_view(frame).substr(0, 2 << 20));
      if (interrupted) {
        std::this_thread::sleep_for(200ms);
        interruption.interrupt();
      }
    });
    auto start = std::chrono::steady_clock::now();
    Response response;
    Error e = readFrame(reader, response);
    auto took = std::chrono::steady_clock::now() - start;
    // The read may end before all that was sent is in (the validating thread can lag far
    // behind on a slow machine): the sender must not wait for it forever.
    ::shutdown(fds[0], SHUT_RDWR);
    sender.join();
    EXPECT_EQ(e.text(), interrupted ? "read payload: read unix @->@: operation was interrupted"
                                    : "read payload: read unix @->@: i/o timeout");
    EXPECT_LT(took, 20s);
  }
}

}  // namespace
}  // namespace runnerclient::detail
