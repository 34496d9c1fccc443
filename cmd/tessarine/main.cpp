/*
 * Passes the arguments after the program name and both standard streams to tessarine::run and
 * exits with its result.
 */
#include <string>
#include <vector>

#include "run.h"
#include "fd_writer.h"

int main(int argc, char** argv) {
  std::vector<std::string> args;
  if (argc > 1) args.assign(argv + 1, argv + argc);
  tessarine::FdWriter out(1, "stdout");
  tessarine::FdWriter err(2, "stderr");
  return tessarine::run(args, out, err);
}
