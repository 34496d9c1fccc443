// Running the tool in-process, and telling whether it reached for the runner.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
  int outWrites = 0;
};

// `run` with the arguments after the program name, both streams kept.
Outcome invoke(const std::vector<std::string>& args);

// The arguments as the tool takes them: views of `args`, which must outlive them.
std::vector<std::string_view> views(const std::vector<std::string>& args);

// The request payload with its clock-made identifier replaced by "ID".
std::string withoutRequestId(const std::string& request);

// A listening socket that never accepts: it only tells whether anyone connected.
class Tripwire {
 public:
  Tripwire();
  ~Tripwire();
  Tripwire(const Tripwire&) = delete;
  Tripwire& operator=(const Tripwire&) = delete;

  const std::string& path() const { return path_; }
  bool touched() const;

 private:
  std::string directory_;
  std::string path_;
  int listener_ = -1;
};

}  // namespace testing_support
