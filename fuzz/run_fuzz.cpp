// A whole invocation against a runner that answers with arbitrary bytes. The first byte
// picks the output options and whether the bytes replace the hello or the response.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "run.h"
#include "support/frame_bytes.h"
#include "support/listening_socket.h"
#include "fd_writer.h"

namespace {

using testing_support::frameBytes;

// Loops because send may take only part of the bytes. MSG_NOSIGNAL turns a peer that has already
// closed into a failed send instead of a SIGPIPE that would end the process, and the rest is then
// dropped, since a client may hang up early on bad bytes.
void sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static testing_support::ListeningSocket listener("fuzz");
  if (size == 0) return 0;
  std::uint8_t mode = data[0];
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  std::string script = (mode & 4) ? std::string(bytes)
                                  : frameBytes(R"({"challenge":"c1","protocol_version":1})").append(bytes);
  std::thread runner([&] {
    int conn = accept(listener.fd, nullptr, nullptr);
    if (conn < 0) return;
    sendAll(conn, script);
    // Ends the stream, so a client wanting more than the script holds sees its end at once and
    // need not wait out the 2s timeout.
    shutdown(conn, SHUT_WR);
    char sink[4096];
    // Reads until the client closes, since closing with its bytes unread could reset the
    // connection before it has read the script.
    while (read(conn, sink, sizeof sink) > 0) {
    }
    close(conn);
  });

  std::vector<std::string_view> args{"--socket", listener.path, "--timeout", "2s"};
  if (mode & 1) args.push_back("--raw");
  if (mode & 2) args.push_back("--compact");
  args.push_back((mode & 8) ? "status" : "ping");
  tessarine::DiscardWriter out, err;
  int status = tessarine::run(args, out, err);
  runner.join();
  if (status != 0 && status != 1) std::abort();
  return 0;
}
