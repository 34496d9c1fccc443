/* Starts a component and stops it again through the runner's C interface, printing the
 * runner's answers. RUNNER_SOCKET names the runner's socket.
 *
 *   cc -std=c99 start-stop-component.c $(pkg-config --cflags --libs runnerclient-shared)
 *   ./a.out api-server */
#include <stdio.h>

#include "runnerclient/runnerclient.h"

/* One call; prints its result after `label`, or why it failed. */
static int call(const runnerclient_client* client, const char* label, const char* method, const char* params) {
  runnerclient_response* response = NULL;
  runnerclient_error* error = runnerclient_call(client, NULL, method, params, &response);
  if (error != NULL) {
    fprintf(stderr, "runner request failed: %s\n", runnerclient_error_text(error));
    if (runnerclient_error_kind(error) == RUNNERCLIENT_KIND_REFUSED && runnerclient_error_retryable(error)) {
      fprintf(stderr, "(the runner says trying again may succeed)\n");
    }
    runnerclient_error_free(error);
    return 0;
  }
  printf("%s: %s\n", label, runnerclient_response_result(response, NULL));
  runnerclient_response_free(response);
  return 1;
}

int main(int argc, char** argv) {
  /* Quoted, so that a quote in an id cannot change the request. */
  char id[512], params[640];
  size_t quoted = argc == 2 ? runnerclient_json_quote(argv[1], id, sizeof id) : 0;
  if (quoted == 0 || quoted >= sizeof id) {
    fprintf(stderr, "usage: start-stop-component ID\n");
    return 2;
  }
  runnerclient_client* client = NULL;
  runnerclient_error* error = runnerclient_client_new(NULL, 0, "start-stop-component/1.0", &client);
  if (error != NULL) {
    fprintf(stderr, "%s\n", runnerclient_error_text(error));
    runnerclient_error_free(error);
    return 1;
  }
  int ok = 0;
  snprintf(params, sizeof params, "{\"id\":%s}", id);
  if (call(client, "started", "startComponent", params)) {
    snprintf(params, sizeof params, "{\"id\":%s,\"reason\":\"start-stop-component\"}", id);
    ok = call(client, "stopped", "stopComponent", params);
  }
  runnerclient_client_free(client);
  return ok ? 0 : 1;
}
