#include "exchange.h"

#include <sys/random.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <new>
#include <optional>

#include "client_frame.h"
#include "client_stream.h"
#include "runnerclient/errors/internal/allocation.h"
#include "runnerclient/internal/conn.h"
#include "runnerclient/internal/frame.h"
#include "runnerclient/quote.h"

namespace devrunner {

namespace {

using runnerclient::ResponseError;

// How long a client may keep the runner waiting for its next byte, or for taking in an
// answer, before it is dropped: ample for any client that is sending, short enough that
// stalled ones soon give their thread and connection back.
constexpr auto idleBound = std::chrono::seconds(5);

// An acknowledgement holds a challenge response and the client's name: a hundred bytes
// or so. Its cap is its own, so that a connection still in its handshake holds this much
// at most, whatever --max-request-bytes says.
constexpr std::size_t ackLimit = 4096;

// 32 hex digits from the kernel, or "" when it has none to give. getentropy needs no
// descriptor, so a runner out of them still serves (std::random_device opens
// /dev/urandom with some libraries, and throws when it cannot).
std::string newChallenge() {
  static constexpr char digits[] = "0123456789abcdef";
  unsigned char bytes[16];
  if (::getentropy(bytes, sizeof bytes) != 0) return "";
  std::string challenge;
  for (unsigned char byte : bytes) {
    challenge += digits[byte >> 4];
    challenge += digits[byte & 0xf];
  }
  return challenge;
}

// Method names come from the peer, so they are logged quoted; parameters never are,
// as they may hold the auth token.
void logOutcome(const runnerclient::detail::request& request, const runnerclient::Response& response) {
  std::string line = runnerclient::quote(request.Method) + ": " +
                     (response.OK ? std::string("ok") : response.Error->Code) + "\n";
  std::fputs(line.c_str(), stderr);
}

ResponseError outOfMemory() {
  return {"out_of_memory", "the runner ran out of memory for this request", true};
}

// Answers a request that never reached the runner, then lets the client finish
// sending it so that it reads the answer instead of a broken pipe.
void refuse(runnerclient::detail::Conn& conn, ResponseError error, bool discard) {
  std::fputs(("refused a request: " + error.Code + ": " + error.Message + "\n").c_str(), stderr);
  runnerclient::Response response;
  response.ProtocolVersion = runnerclient::detail::protocolVersion;
  response.Error = std::move(error);
  if (runnerclient::detail::writeFrame(conn, response)) return;
  if (discard) discardRest(conn);
}

enum class Stage { handshake, request, answered };

void converse(ClientStream& conn, int fd, Runner& runner, Director& director, RequestLimits& limits,
              Stage& stage) {
  Opening opening = director.open(fd);
  if (opening == Opening::Close) return;

  runnerclient::detail::handshakeHello hello{newChallenge(), runnerclient::detail::protocolVersion};
  if (hello.Challenge.empty()) {
    std::fputs("dropped a connection: no random bytes for a challenge\n", stderr);
    return;
  }
  if (runnerclient::detail::writeFrame(conn, hello)) return;
  if (opening == Opening::CloseAfterHello) return;
  runnerclient::detail::FrameBuffer payload;
  // Not worth turning a client away for: only requests count against the budget.
  ClientFrame frame = readClientFrame(conn, ackLimit, limits, nullptr, payload);
  if (frame.outcome == FrameOutcome::tooLarge)
    std::fputs("dropped a connection: the handshake acknowledgement is too large\n", stderr);
  if (frame.outcome == FrameOutcome::outOfMemory) std::fputs("dropped a connection: out of memory\n", stderr);
  if (frame.outcome != FrameOutcome::read) return;
  runnerclient::detail::handshakeAck ack;
  if (runnerclient::detail::decode(payload, ack)) return;
  if (ack.ChallengeResponse != hello.Challenge) {
    std::fputs("dropped a connection: wrong challenge response\n", stderr);
    return;
  }

  stage = Stage::request;
  RequestLimits::Share share;
  runnerclient::detail::request request;
  // Before the answer goes out, so that the client's next request finds the room free.
  auto doneWithRequest = [&] {
    payload = runnerclient::detail::FrameBuffer();
    request = runnerclient::detail::request();
    share.giveBack();
  };
  frame = readClientFrame(conn, limits.perRequest(), limits, &share, payload);
  switch (frame.outcome) {
    case FrameOutcome::broken: return;
    case FrameOutcome::tooLarge:
      stage = Stage::answered;
      return refuse(conn,
                    {"request_too_large",
                     "a request of " + std::to_string(frame.announced) + " bytes is more than the " +
                         std::to_string(limits.perRequest()) + " this runner accepts (--max-request-bytes)",
                     false},
                    true);
    case FrameOutcome::noRoom:
      stage = Stage::answered;
      doneWithRequest();
      return refuse(conn,
                    {"busy",
                     "other requests take up the " + std::to_string(limits.inAll()) +
                         " bytes this runner holds at once (--max-bytes-in-flight); try again shortly",
                     true},
                    true);
    case FrameOutcome::outOfMemory:
      stage = Stage::answered;
      doneWithRequest();
      return refuse(conn, outOfMemory(), true);
    case FrameOutcome::read: break;
  }
  if (runnerclient::Error e = runnerclient::detail::decode(payload, request)) {
    stage = Stage::answered;
    doneWithRequest();
    // A failed allocation says nothing of the request.
    if (e.kind() == runnerclient::ErrorKind::OutOfMemory) return refuse(conn, outOfMemory(), false);
    return refuse(conn, {"invalid_request", "cannot decode the request: " + e.text(), false}, false);
  }
  payload = runnerclient::detail::FrameBuffer();
  std::optional<runnerclient::Response> response = director.answer(request, runner, fd);
  if (!response) return;
  logOutcome(request, *response);
  doneWithRequest();
  (void)runnerclient::detail::writeFrame(conn, *response);
  stage = Stage::answered;
}

}  // namespace

void serveExchange(int fd, Runner& runner, Director& director, RequestLimits& limits,
                   const runnerclient::Deadline& stopping) noexcept {
  std::optional<runnerclient::detail::UnixConn> conn;
  try {
    conn.emplace(fd, stopping);
  } catch (const std::bad_alloc&) {
    ::close(fd);
    return;
  }
  ClientStream stream(*conn, idleBound);
  Stage stage = Stage::handshake;
  try {
    converse(stream, fd, runner, director, limits, stage);
    return;
  } catch (const std::bad_alloc&) {
    // Whatever held the memory was released on the way here.
  }
  if (stage == Stage::request) {
    try {
      return refuse(stream, outOfMemory(), true);
    } catch (const std::bad_alloc&) {
    }
  }
  std::fputs("dropped a connection: out of memory\n", stderr);
}

}  // namespace devrunner
