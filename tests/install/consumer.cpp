// A program outside the project that uses the installed library.
#include <cstdio>

#include "runnerclient/client.h"

int main() {
  runnerclient::Options options;
  options.ClientVersion = "consumer/1.0";
  runnerclient::NewResult made = runnerclient::New(options);
  if (made.error) {
    std::printf("error: %s\n", made.error.text().c_str());
    return 1;
  }
  std::printf("socket: %s\n", made.client->SocketPath().c_str());
  return 0;
}
