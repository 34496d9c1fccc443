// Prints the benchmarks' component listing of at least BYTES bytes, compact, to stdout:
// the parameter object that bench/cli.sh hands to `tessarine call --params`.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "payload.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: listing BYTES\n");
    return 2;
  }
  std::string text = bench::componentRecords(std::strtoull(argv[1], nullptr, 10));
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() ? 0 : 1;
}
