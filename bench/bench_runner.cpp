// A minimal runner for benchmarks: answers every request at once with a fixed result,
// either {} or a generated object of --result-bytes bytes. Speaks raw frames so that it
// measures the client alone.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "payload.h"
#include "raw_frames.h"
#include "support/frame_bytes.h"

using testing_support::frameBytes;

// Builds the hello and the response once, then serves connections one after another: hello out,
// two frames in, response out, close. The contents of the incoming frames are never examined.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_runner SOCKET [RESULT_BYTES]\n");
    return 2;
  }
  std::string path = argv[1];
  std::size_t resultBytes = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 0;
  // A client that hangs up early then makes the write fail rather than ending the process.
  signal(SIGPIPE, SIG_IGN);

  std::string result = resultBytes ? bench::componentRecords(resultBytes) : "{}";
  std::string hello = frameBytes(R"({"challenge":"bench-challenge","protocol_version":1})");
  std::string response =
      frameBytes(R"({"protocol_version":1,"request_id":"bench","ok":true,"result":)" + result + "}");
  // Leaves out the four-byte length prefix.
  std::size_t payloadBytes = response.size() - 4;
  // The response has its own copy, so a large result is not held twice while serving.
  result.clear();
  result.shrink_to_fit();

  int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The terminating null must fit too: a 108-byte field takes a path of at most 107.
  if (path.size() >= sizeof(addr.sun_path)) return 1;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // A socket file left from an earlier run would make bind fail.
  unlink(path.c_str());
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, 64) != 0) {
    std::perror("listen");
    return 1;
  }
  std::printf("listening on %s, result payload %zu bytes\n", path.c_str(), payloadBytes);
  // Output to a pipe is buffered, and the loop below never ends to flush it.
  std::fflush(stdout);
  for (;;) {
    int conn = accept(listener, nullptr, nullptr);
    if (conn < 0) continue;
    std::string skipped;
    // The acknowledgement comes first, then the request; a failed step skips the rest.
    if (bench::writeAll(conn, hello) && bench::readFrame(conn, skipped) && bench::readFrame(conn, skipped)) {
      (void)bench::writeAll(conn, response);
    }
    close(conn);
  }
}
