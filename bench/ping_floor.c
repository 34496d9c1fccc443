/* The floor for one ping: the tool's exchange (connect, hello, acknowledgement, request
 * with a clock-based id, response, printed payload) in plain C with no JSON reader, so
 * the ratio to it shows everything the tool adds, start-up included. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

static int exact(int fd, char *buffer, size_t size) {
  while (size > 0) {
    ssize_t n = read(fd, buffer, size);
    if (n <= 0) return 0;
    buffer += n;
    size -= (size_t)n;
  }
  return 1;
}

static int all(int fd, const char *bytes, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, bytes, size);
    if (n <= 0) return 0;
    bytes += n;
    size -= (size_t)n;
  }
  return 1;
}

/* A payload in a malloc'd buffer with one spare byte for the newline; NULL on failure. */
static char *read_frame(int fd, size_t *size) {
  unsigned char prefix[4];
  if (!exact(fd, (char *)prefix, 4)) return NULL;
  *size = (size_t)prefix[0] << 24 | (size_t)prefix[1] << 16 | (size_t)prefix[2] << 8 | prefix[3];
  char *payload = malloc(*size + 1);
  if (payload == NULL || !exact(fd, payload, *size)) return NULL;
  return payload;
}

static int write_frame(int fd, const char *payload, size_t size) {
  char framed[256];
  if (size > sizeof framed - 4) return 0;
  framed[0] = (char)(size >> 24), framed[1] = (char)(size >> 16), framed[2] = (char)(size >> 8), framed[3] = (char)size;
  memcpy(framed + 4, payload, size);
  return all(fd, framed, size + 4);
}

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un address;
  memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  strncpy(address.sun_path, argv[1], sizeof address.sun_path - 1);
  if (connect(fd, (struct sockaddr *)&address, sizeof address) != 0) return 1;
  size_t size;
  char *hello = read_frame(fd, &size);
  if (hello == NULL) return 1;
  free(hello);
  /* The benchmark runner's challenge is known: echo it without reading JSON. */
  static const char ack[] = "{\"challenge_response\":\"bench-challenge\",\"client_version\":\"floor\",\"protocol_version\":1}";
  if (!write_frame(fd, ack, sizeof ack - 1)) return 1;
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  char request[128];
  int length = snprintf(request, sizeof request,
                        "{\"protocol_version\":1,\"request_id\":\"floor-%lld\",\"method\":\"ping\"}",
                        (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
  if (!write_frame(fd, request, (size_t)length)) return 1;
  char *response = read_frame(fd, &size);
  if (response == NULL) return 1;
  close(fd);
  response[size] = '\n';
  return all(1, response, size + 1) ? 0 : 1;
}
