// The floor for one ping: the same exchange as the tool in the least code, printing the
// raw response payload.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "raw_frames.h"

namespace {

bool writeFrame(int fd, std::string_view payload) { return bench::writeAll(fd, bench::frame(payload)); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, argv[1], sizeof(addr.sun_path) - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 1;
  std::string hello;
  if (!bench::readFrame(fd, hello)) return 1;
  // The challenge is known to the benchmark runner; echo it without a JSON reader.
  if (!writeFrame(fd, R"({"challenge_response":"bench-challenge","client_version":"floor","protocol_version":1})"))
    return 1;
  long long now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  if (!writeFrame(fd, R"({"protocol_version":1,"request_id":"floor-)" + std::to_string(now) +
                          R"(","method":"ping"})"))
    return 1;
  std::string response;
  if (!bench::readFrame(fd, response)) return 1;
  close(fd);
  std::fwrite(response.data(), 1, response.size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}
