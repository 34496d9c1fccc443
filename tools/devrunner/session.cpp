#include "session.h"

#include <fcntl.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <random>

#include "runnerclient/conn.h"
#include "runnerclient/frame.h"
#include "runnerclient/quote.h"

namespace devrunner {

namespace {

// Bounds the whole exchange, so a client that stalls cannot hold a thread for long.
constexpr auto sessionTime = std::chrono::seconds(10);

std::string newChallenge() {
  static constexpr char digits[] = "0123456789abcdef";
  std::random_device source;
  std::string challenge;
  for (int word = 0; word < 4; ++word) {
    std::uint32_t bits = source();
    for (int nibble = 0; nibble < 8; ++nibble, bits >>= 4) challenge += digits[bits & 0xf];
  }
  return challenge;
}

// Method names come from the peer, so they are logged quoted; parameters never are,
// as they may hold the auth token.
void logOutcome(const runnerclient::request& request, const runnerclient::Response& response) {
  std::string line = runnerclient::quote(request.Method) + ": " +
                     (response.OK ? std::string("ok") : response.Error->Code) + "\n";
  std::fputs(line.c_str(), stderr);
}

}  // namespace

void serve(int fd, Runner& runner, Director& director) {
  // The listener is non-blocking, and on some systems accepted sockets inherit that.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  runnerclient::UnixConn conn(fd);
  Opening opening = director.open(fd);
  if (opening == Opening::Close) return;
  if (conn.setDeadline(runnerclient::Deadline::Clock::now() + sessionTime)) return;

  runnerclient::handshakeHello hello{newChallenge(), runnerclient::protocolVersion};
  if (runnerclient::writeFrame(conn, hello)) return;
  if (opening == Opening::CloseAfterHello) return;
  runnerclient::handshakeAck ack;
  if (runnerclient::readFrame(conn, ack)) return;
  if (ack.ChallengeResponse != hello.Challenge) {
    std::fputs("dropped a connection: wrong challenge response\n", stderr);
    return;
  }
  runnerclient::request request;
  if (runnerclient::readFrame(conn, request)) return;
  std::optional<runnerclient::Response> response = director.answer(request, runner, fd);
  if (!response) return;
  logOutcome(request, *response);
  // A scripted wait may have used up the time.
  if (conn.setDeadline(runnerclient::Deadline::Clock::now() + sessionTime)) return;
  (void)runnerclient::writeFrame(conn, *response);
}

}  // namespace devrunner
