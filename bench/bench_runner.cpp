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

namespace {

std::string frame(std::string_view payload) {
  auto n = static_cast<std::uint32_t>(payload.size());
  std::string out{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                  static_cast<char>(n)};
  return out.append(payload);
}

bool readExactly(int fd, char* buffer, std::size_t size) {
  while (size > 0) {
    ssize_t n = read(fd, buffer, size);
    if (n <= 0) return false;
    buffer += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool skipFrame(int fd) {
  unsigned char prefix[4];
  if (!readExactly(fd, reinterpret_cast<char*>(prefix), 4)) return false;
  std::size_t length = (std::size_t{prefix[0]} << 24) | (prefix[1] << 16) | (prefix[2] << 8) | prefix[3];
  std::string payload(length, '\0');
  return readExactly(fd, payload.data(), length);
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_runner SOCKET [RESULT_BYTES]\n");
    return 2;
  }
  std::string path = argv[1];
  std::size_t resultBytes = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 0;
  signal(SIGPIPE, SIG_IGN);

  std::string result = resultBytes ? bench::componentRecords(resultBytes) : "{}";
  std::string hello = frame(R"({"challenge":"bench-challenge","protocol_version":1})");
  std::string response =
      frame(R"({"protocol_version":1,"request_id":"bench","ok":true,"result":)" + result + "}");
  result.clear();
  result.shrink_to_fit();

  int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof(addr.sun_path)) return 1;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  unlink(path.c_str());
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, 64) != 0) {
    std::perror("listen");
    return 1;
  }
  std::printf("listening on %s\n", path.c_str());
  std::fflush(stdout);
  for (;;) {
    int conn = accept(listener, nullptr, nullptr);
    if (conn < 0) continue;
    if (writeAll(conn, hello) && skipFrame(conn) && skipFrame(conn)) (void)writeAll(conn, response);
    close(conn);
  }
}
