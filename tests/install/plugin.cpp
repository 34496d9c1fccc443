// A shared object outside the project that uses the installed library: the archive's
// code must be position-independent to be linked into it.
#include "runnerclient/client.h"

extern "C" int pluginSocketPathLength() {
  runnerclient::NewResult made = runnerclient::New({});
  return made.error ? -1 : static_cast<int>(made.client->SocketPath().size());
}
