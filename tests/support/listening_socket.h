// A Unix socket that listens at a path of its own, for in-process peers of fuzz targets.
// Header-only, so that programs which do not link the test support library can use it.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace testing_support {

struct ListeningSocket {
  std::string path;
  int fd = -1;
  // Listens at /tmp/tessarine-NAME-PID.sock; a program cannot go on without it.
  explicit ListeningSocket(const std::string& name) {
    path = "/tmp/tessarine-" + name + "-" + std::to_string(getpid()) + ".sock";
    unlink(path.c_str());
    fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(fd, 4) != 0) std::abort();
  }
  ~ListeningSocket() { unlink(path.c_str()); }
};

}  // namespace testing_support
