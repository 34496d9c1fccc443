// Temporary files for tests that run programs against real paths.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace testing_support {

// Whether anything, a dangling link included, is at `path`.
inline bool exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// A fresh directory under /tmp, removed with everything in it at the end. Paths stay
// short: socket paths must fit in a sockaddr_un.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    char path[] = "/tmp/tessarine-test-XXXXXX";
    path_ = ::mkdtemp(path) ? path : "";
  }
  ~ScratchDirectory() {
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  bool made() const { return !path_.empty(); }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace testing_support
