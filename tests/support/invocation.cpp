/*
 * Runs the tool inside the test process with its output captured, and offers a Unix socket that
 * shows whether a client connected. A test can pass the socket's path in the arguments and query
 * it once the run returns.
 */
#include "support/invocation.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "run.h"
#include "support/writers.h"

namespace testing_support {

Outcome invoke(const std::vector<std::string>& args) {
  StringWriter out, err;
  int status = tessarine::run(views(args), out, err);
  return {status, out.text(), err.text(), out.writes()};
}

std::vector<std::string_view> views(const std::vector<std::string>& args) { return {args.begin(), args.end()}; }

// Changes the first match only; without the prefix or a closing quote the text comes back as it
// was. The tail starts at that quote, so `"request_id":"tessarine-17"}` becomes
// `"request_id":"ID"}`.
std::string withoutRequestId(const std::string& request) {
  const std::string prefix = R"("request_id":"tessarine-)";
  std::size_t start = request.find(prefix);
  if (start == std::string::npos) return request;
  std::size_t end = request.find('"', start + prefix.size());
  if (end == std::string::npos) return request;
  return request.substr(0, start) + R"("request_id":"ID)" + request.substr(end);
}

Tripwire::Tripwire() {
  // A writable array, because mkdtemp replaces the X's in place.
  char directory[] = "/tmp/tripwire-XXXXXX";
  if (!::mkdtemp(directory)) throw std::runtime_error("mkdtemp failed");
  directory_ = directory;
  path_ = directory_ + "/s.sock";
  // Zeroed, so the 27 path bytes copied below without a terminator still end in a null.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path_.data(), path_.size());
  listener_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, SOMAXCONN) != 0) {
    throw std::runtime_error("cannot listen at " + path_);
  }
}

// Closing leaves the socket's file behind, and rmdir removes only an empty directory, so unlink
// comes first.
Tripwire::~Tripwire() {
  ::close(listener_);
  ::unlink(path_.c_str());
  ::rmdir(directory_.c_str());
}

// A connection that was made waits in the listen queue, so the listener reads ready.
bool Tripwire::touched() const {
  // The zero timeout makes poll return at once.
  pollfd entry{listener_, POLLIN, 0};
  return ::poll(&entry, 1, 0) > 0;
}

}  // namespace testing_support
