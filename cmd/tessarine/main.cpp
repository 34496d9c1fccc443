#include <string_view>
#include <vector>

#include "run.h"
#include "fd_writer.h"

// The arguments are viewed where the system put them, never copied: a --params text
// can be large.
int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  tessarine::FdWriter out(1, "stdout");
  tessarine::FdWriter err(2, "stderr");
  return tessarine::run(args, out, err);
}
