/* `ping` in a loop through the C interface on one client, for comparison with the same
 * loop in Python (bench/ping_loop.sh). Prints the mean time per call in microseconds.
 *   c_ping_loop SOCKET CALLS */
#include <stdio.h>
#include <stdlib.h>

#include "runnerclient/runnerclient.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  long calls = atol(argv[2]);
  runnerclient_client* client = NULL;
  runnerclient_error* error = runnerclient_client_new(argv[1], 0, NULL, &client);
  int64_t start = runnerclient_now_ns();
  for (long i = 0; i < calls && error == NULL; i++) {
    runnerclient_response* response = NULL;
    error = runnerclient_call(client, NULL, "ping", NULL, &response);
    /* What a caller reads; Python decodes it too. */
    if (runnerclient_response_result(response, NULL) == NULL && error == NULL) return 1;
    runnerclient_response_free(response);
  }
  int64_t elapsed = runnerclient_now_ns() - start;
  if (error != NULL) {
    fprintf(stderr, "%s\n", runnerclient_error_text(error));
    return 1;
  }
  runnerclient_client_free(client);
  printf("%.2f\n", (double)elapsed / 1e3 / (double)calls);
  return 0;
}
