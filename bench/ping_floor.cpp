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

namespace {

bool readExactly(int fd, char* buffer, std::size_t size) {
  while (size > 0) {
    ssize_t n = read(fd, buffer, size);
    if (n <= 0) return false;
    buffer += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool readFrame(int fd, std::string& payload) {
  unsigned char prefix[4];
  if (!readExactly(fd, reinterpret_cast<char*>(prefix), 4)) return false;
  std::size_t length = (std::size_t{prefix[0]} << 24) | (prefix[1] << 16) | (prefix[2] << 8) | prefix[3];
  payload.resize(length);
  return readExactly(fd, payload.data(), length);
}

bool writeFrame(int fd, std::string_view payload) {
  auto n = static_cast<std::uint32_t>(payload.size());
  std::string out{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                  static_cast<char>(n)};
  out.append(payload);
  return write(fd, out.data(), out.size()) == static_cast<ssize_t>(out.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, argv[1], sizeof(addr.sun_path) - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 1;
  std::string hello;
  if (!readFrame(fd, hello)) return 1;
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
  if (!readFrame(fd, response)) return 1;
  close(fd);
  std::fwrite(response.data(), 1, response.size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}
