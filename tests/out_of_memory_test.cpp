// Running out of memory anywhere between the socket and standard output is an ordinary
// failure: one line naming the step, status 1, nothing printed as if it had worked.
#ifdef TESSARINE_ADDRESS_SPACE_LIMITS
#include <linux/sockios.h>
#endif
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runnerclient/client.h"
#include "runnerclient/internal/conn.h"
#include "runnerclient/internal/frame.h"
#include "runnerclient/runnerclient.h"
#include "../bench/payload.h"
#include "support/frame_bytes.h"
#include "support/invocation.h"
#include "support/process.h"
#include "support/scratch.h"
#include "support/scripted_runner.h"

namespace {

// On the thread that sets it, allocations through operator new of at least this many
// bytes fail while it is not zero; the runner stand-in's thread goes on as usual. The
// arena's own blocks come from malloc and mmap and are not affected.
thread_local std::size_t failFrom = 0;
// The same on every other thread: the one that prints ahead when a large array is
// printed in segments.
std::atomic<std::size_t> failElsewhereFrom = 0;
std::thread::id failingElsewhereBut;

}  // namespace

// The replacements pair malloc with free; GCC sees only `new` meeting `free`.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t size) {
  if (failFrom != 0 && size >= failFrom) throw std::bad_alloc();
  if (std::size_t from = failElsewhereFrom.load(); from != 0 && size >= from && std::this_thread::get_id() != failingElsewhereBut) {
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace runnerclient {
namespace {

using namespace std::chrono_literals;
using namespace testing_support;

constexpr std::string_view hello = R"({"challenge":"c1","protocol_version":1})";

// Large enough for any message of the cases below, far smaller than their big values.
constexpr std::size_t allowed = 512 << 10;

// While it lives, allocations of `allowed` bytes or more on this thread fail.
class LargeAllocationsFail {
 public:
  LargeAllocationsFail() { failFrom = allowed; }
  ~LargeAllocationsFail() { failFrom = 0; }
  LargeAllocationsFail(const LargeAllocationsFail&) = delete;
  LargeAllocationsFail& operator=(const LargeAllocationsFail&) = delete;
};

// `{"a":[0,0,…]}` with `count` zeros: eight bytes a value once read, two as text.
std::string zeros(std::size_t count) {
  std::string text = R"({"a":[0)";
  for (std::size_t i = 1; i < count; ++i) text += ",0";
  return text + "]}";
}

// `{"a":[[],[],…]}` with `count` empty arrays: the reader keeps a size for every container
// on the way, a table that grows past `allowed` long before the text does.
std::string emptyArrays(std::size_t count) {
  std::string text = R"({"a":[[])";
  for (std::size_t i = 1; i < count; ++i) text += ",[]";
  return text + "]}";
}

// `{"a":["xx…",…]}`: values that read into the arena alone and print to megabytes.
std::string longStrings() {
  std::string element = "\"" + std::string(400, 'x') + "\"";
  std::string text = R"({"a":[)" + element;
  for (int i = 1; i < 4096; ++i) text += "," + element;
  return text + "]}";
}

// A response whose result object comes `count` times; the members wait for the merge.
std::string repeatedResults(std::size_t count) {
  std::string text = R"({"ok":true)";
  for (std::size_t i = 0; i < count; ++i) text += R"(,"result":{"k":0})";
  return text + "}";
}

std::string okWith(const std::string& result) { return R"({"ok":true,"result":)" + result + "}"; }

TEST(OutOfMemoryTest, CallFailsAsAValueNamingTheStep) {
  struct Case {
    std::string name;
    std::string response;
    bool bigParams;
    std::string error;
    std::size_t framesRead;  // by the runner: the ack, then the request
  };
  const Case cases[] = {
      {"a result too large to read", okWith(emptyArrays(300'000)), false,
       "read getStatus response: unmarshal payload: cannot allocate memory", 2},
      {"repeated results too many to merge", repeatedResults(40'000), false,
       "read getStatus response: unmarshal payload: cannot allocate memory", 2},
      {"parameters too large to send", R"({"ok":true})", true,
       "write getStatus request: marshal frame: cannot allocate memory", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedRunner runner;
    runner.expectExchange(hello, c.response);
    json::Document params;
    if (c.bigParams) {
      ASSERT_FALSE(json::parse(zeros(300'000), params));
    }
    NewResult made = New({runner.path(), 30s, ""});
    ASSERT_TRUE(made.client);

    std::optional<CallResult> result;
    {
      LargeAllocationsFail limit;
      result = made.client->Call(Deadline(), "getStatus", c.bigParams ? &params : nullptr);
    }
    EXPECT_FALSE(result->response);
    EXPECT_EQ(result->error.text(), c.error);
    EXPECT_EQ(result->error.kind(), ErrorKind::OutOfMemory);
    EXPECT_EQ(result->error.systemErrno(), ENOMEM);
    EXPECT_EQ(runner.connections().at(0).frames.size(), c.framesRead);
  }
}

// The request is made while the hello is on its way, but a failure to make it is told
// where the request would have been sent: a runner that hung up first is what is heard of.
TEST(OutOfMemoryTest, AHelloThatNeverCameIsToldBeforeParametersThatCouldNotBeMade) {
  ScriptedRunner runner;
  runner.serve({{closeConnection()}});
  json::Document params;
  ASSERT_FALSE(json::parse(zeros(300'000), params));
  NewResult made = New({runner.path(), 30s, ""});
  ASSERT_TRUE(made.client);

  std::optional<CallResult> result;
  {
    LargeAllocationsFail limit;
    result = made.client->Call(Deadline(), "getStatus", &params);
  }
  EXPECT_EQ(result->error.text(), "read handshake hello: read length prefix: EOF");
  EXPECT_EQ(result->error.kind(), ErrorKind::EndOfStream);
}

TEST(OutOfMemoryTest, ToolReportsOneLineAndPrintsNothing) {
  struct Case {
    std::string name;
    std::vector<std::string> command;
    std::string response;  // empty: the tool must not even connect
    std::string err;
  };
  const std::string printing = "failed to print JSON: cannot allocate memory\n";
  const Case cases[] = {
      {"--params too large to read", {"call", "--method", "m", "--params", emptyArrays(150'000)}, "",
       "runner request failed: call: parse --params JSON: cannot allocate memory\n"},
      {"a result too large to read", {"ping"}, okWith(emptyArrays(300'000)),
       "runner request failed: read ping response: unmarshal payload: cannot allocate memory\n"},
      {"a result too large to print", {"ping"}, okWith(longStrings()), printing},
      {"an envelope too large to print", {"--raw", "ping"}, okWith(longStrings()), printing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedRunner runner;
    Tripwire tripwire;
    if (!c.response.empty()) runner.expectExchange(hello, c.response);
    std::vector<std::string> args{"--socket", c.response.empty() ? tripwire.path() : runner.path()};
    args.insert(args.end(), c.command.begin(), c.command.end());

    Outcome got;
    {
      LargeAllocationsFail limit;
      got = invoke(args);
    }
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, c.err);
    EXPECT_FALSE(tripwire.touched());
  }
}

// The C interface hands every such failure back as an error of its kind, and has one
// ready for when there is no memory even for that.
TEST(OutOfMemoryTest, CInterfaceReportsItAsAnError) {
  ScriptedRunner runner;
  Tripwire tripwire;
  const Script exchange{sendFrame(hello), readFrame(), readFrame(), sendFrame(okWith(longStrings()))};
  runner.serve({exchange, exchange});
  auto expectOutOfMemory = [](runnerclient_error* error, const std::string& text) {
    EXPECT_EQ(runnerclient_error_text(error), text);
    EXPECT_EQ(runnerclient_error_kind(error), RUNNERCLIENT_KIND_OUT_OF_MEMORY);
    EXPECT_EQ(runnerclient_error_errno(error), ENOMEM);
    runnerclient_error_free(error);
  };
  runnerclient_client* client = nullptr;
  runnerclient_client* untouched = nullptr;
  ASSERT_EQ(runnerclient_client_new(runner.path().c_str(), 30'000'000'000, nullptr, &client), nullptr);
  ASSERT_EQ(runnerclient_client_new(tripwire.path().c_str(), 30'000'000'000, nullptr, &untouched), nullptr);
  const std::string params = emptyArrays(150'000);
  runnerclient_response* response = nullptr;
  runnerclient_error* error = nullptr;
  {
    LargeAllocationsFail limit;
    error = runnerclient_call(untouched, nullptr, "m", params.c_str(), &response);
  }
  expectOutOfMemory(error, "parse params JSON: cannot allocate memory");
  EXPECT_FALSE(tripwire.touched());
  {
    LargeAllocationsFail limit;
    error = runnerclient_call(client, nullptr, "ping", nullptr, &response);
  }
  expectOutOfMemory(error, "write result JSON: cannot allocate memory");
  EXPECT_EQ(response, nullptr);

  ASSERT_EQ(runnerclient_call(client, nullptr, "ping", nullptr, &response), nullptr);
  const char* envelope = nullptr;
  {
    LargeAllocationsFail limit;
    error = runnerclient_response_envelope(response, &envelope, nullptr);
  }
  expectOutOfMemory(error, "write response JSON: cannot allocate memory");
  EXPECT_EQ(envelope, nullptr);
  runnerclient_response_free(response);

  failFrom = 1;  // not even the error's text fits
  error = runnerclient_client_new(nullptr, 0, nullptr, nullptr);
  failFrom = 0;
  expectOutOfMemory(error, "cannot allocate memory");
  runnerclient_client_free(untouched);
  runnerclient_client_free(client);
}

// Hands each piece on late, so that the second thread has long started when the
// segments come.
class SlowWriter final : public Writer {
 public:
  Error write(std::string_view) override {
    std::this_thread::sleep_for(2ms);
    return {};
  }
};

// A large array printed in segments fails as a value whichever thread runs out first,
// with the second thread ended (a thread left running would end the process), and
// nothing leaks.
TEST(OutOfMemoryTest, PrintingInSegmentsOnTwoThreadsFailsAsAValue) {
  json::Document doc;
  ASSERT_FALSE(json::parse(bench::componentRecords(std::size_t{4} << 20), doc));
  for (bool thisThreadToo : {false, true}) {
    SCOPED_TRACE(thisThreadToo ? "both threads" : "the second thread");
    SlowWriter slow;
    Error e;
    {
      failingElsewhereBut = std::this_thread::get_id();
      failElsewhereFrom = 64 << 10;
      if (thisThreadToo) failFrom = 64 << 10;
      e = json::write(doc.root(), {true, false}, slow, "\n");
      failElsewhereFrom = 0;
      failFrom = 0;
    }
    EXPECT_EQ(e.text(), "cannot allocate memory");
    EXPECT_EQ(e.kind(), ErrorKind::OutOfMemory);
  }
}

#ifdef TESSARINE_ADDRESS_SPACE_LIMITS
// `{"a":[{"k":0},{"k":0},…]}` with `count` objects: the index that printing from the
// text needs takes twice the text.
std::string smallObjects(std::size_t count) {
  std::string text = R"({"a":[{"k":0})";
  for (std::size_t i = 1; i < count; ++i) text += R"(,{"k":0})";
  return text + "]}";
}

// While a call waits for a payload announced at 4 GiB of which one byte came, maps 3 GB
// elsewhere; 0 when that worked. The call is left waiting: its client is never freed.
int mapWhileACallWaits(const std::string& path) {
  int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 1) != 0)
    return 2;

  auto* made = new NewResult(New({path, 60s, ""}));
  std::thread caller([made] { (void)made->client->Call(Deadline(), "getStatus", nullptr); });
  caller.detach();
  int fd = ::accept(listener, nullptr, nullptr);
  detail::UnixConn runner(fd);
  detail::FrameBuffer ack, request;
  if (detail::writeFramePayload(runner, hello) || detail::readFramePayload(runner, ack) ||
      detail::readFramePayload(runner, request) ||
      runner.write(lengthPrefix(0xffffffff) + "{"))
    return 2;
  // Once the client has read both, it has made room for the payload and waits for more.
  for (int unread = 1; unread > 0; std::this_thread::sleep_for(10ms))
    if (::ioctl(fd, SIOCOUTQ, &unread) != 0) return 2;

  constexpr std::size_t elsewhere = 3'000'000'000;
  void* mapped = ::mmap(nullptr, elsewhere, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mapped == MAP_FAILED) {
    std::fputs("no room for 3 GB while the call waits\n", stderr);
    return 1;
  }
  return 0;
}

// The same under `ulimit -v 6000000`, as its exit status. Ends the process, but removes
// its scratch directory first.
[[noreturn]] void mapWhileACallWaitsUnderALimit() {
  constexpr rlim_t limit = rlim_t{6'000'000} << 10;
  const rlimit limits{limit, limit};
  if (::setrlimit(RLIMIT_AS, &limits) != 0) ::_exit(2);
  int status = 0;
  {
    ScratchDirectory scratch;
    status = mapWhileACallWaits(scratch.file("runner.sock"));
  }
  ::_exit(status);
}

TEST(OutOfMemoryTest, AWaitingCallHoldsAddressSpaceForWhatArrivedOnly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(mapWhileACallWaitsUnderALimit(), testing::ExitedWithCode(0), "");
}

// The process itself under an address-space limit, so that every kind of allocation
// (the arena's mmap and malloc blocks too) can fail for real.
TEST(OutOfMemoryTest, ProcessUnderAnAddressSpaceLimit) {
  struct Case {
    std::string name;
    std::string response;  // the frame's bytes
    std::string err;
  };
  // The program itself takes about 5 MiB; a large frame takes up to twice what arrived,
  // and room to align it.
  constexpr int limitKiB = 32 << 10;
  const Case cases[] = {
      // 8 MB of text fits; the index of its million objects, 16 bytes each, does not.
      {"a value that does not fit", frameBytes(okWith(smallObjects(1'000'000))),
       "runner request failed: read ping response: unmarshal payload: cannot allocate memory\n"},
      {"a frame that does not fit", frameBytes(okWith("{\"s\":\"" + std::string(40 << 20, 'x') + "\"}")),
       "runner request failed: read ping response: read payload: cannot allocate memory\n"},
      // Announced beyond the limit: the payload grows with what arrives.
      {"a frame announced larger than the limit", lengthPrefix(0xffffffff) + std::string(3 << 20, ' '),
       "runner request failed: read ping response: read payload: unexpected EOF\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedRunner runner;
    runner.serve({{sendFrame(hello), readFrame(), readFrame(), sendBytes(c.response)}});
    Finished got = runProgram({"/bin/sh", "-c", "ulimit -v " + std::to_string(limitKiB) + " && exec \"$0\" \"$@\"",
                               TESSARINE_BINARY, "--socket", runner.path(), "--timeout", "60s", "--compact", "ping"});
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, c.err);
  }
}
#endif

}  // namespace
}  // namespace runnerclient
