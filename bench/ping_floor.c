/* The floor for one exchange as the tool makes it (connect, hello, acknowledgement,
 * request with a clock-based id, response, printed payload) in plain C with no JSON
 * reader or writer, so the ratio to it shows everything the tool adds, start-up
 * included: ping_floor SOCKET [METHOD [PARAMS]] asks METHOD (default ping) with the
 * PARAMS text as it is given. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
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

/* A payload in one buffer with one spare byte for the newline; NULL on failure. A large
 * one is aligned to huge pages and advised to take them, so that the floor does not pay
 * a first touch of every small page that a reader need not pay. */
static char *read_frame(int fd, size_t *size) {
  unsigned char prefix[4];
  if (!exact(fd, (char *)prefix, 4)) return NULL;
  *size = (size_t)prefix[0] << 24 | (size_t)prefix[1] << 16 | (size_t)prefix[2] << 8 | prefix[3];
  const size_t huge_page = (size_t)2 << 20;
  char *payload;
  if (*size + 1 >= huge_page) {
    size_t room = (*size + 1 + huge_page - 1) / huge_page * huge_page;
    payload = aligned_alloc(huge_page, room);
    if (payload != NULL) madvise(payload, room, MADV_HUGEPAGE);
  } else {
    payload = malloc(*size + 1);
  }
  if (payload == NULL || !exact(fd, payload, *size)) return NULL;
  return payload;
}

static int write_frame(int fd, const char *payload, size_t size) {
  char *framed = malloc(size + 4);
  if (framed == NULL) return 0;
  framed[0] = (char)(size >> 24), framed[1] = (char)(size >> 16), framed[2] = (char)(size >> 8), framed[3] = (char)size;
  memcpy(framed + 4, payload, size);
  int written = all(fd, framed, size + 4);
  free(framed);
  return written;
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
  const char *method = argc > 2 ? argv[2] : "ping";
  const char *params = argc > 3 ? argv[3] : NULL;
  size_t room = strlen(method) + (params ? strlen(params) : 0) + 128;
  char *request = malloc(room);
  if (request == NULL) return 1;
  int length = snprintf(request, room, "{\"protocol_version\":1,\"request_id\":\"floor-%lld\",\"method\":\"%s\"%s%s}",
                        (long long)now.tv_sec * 1000000000LL + now.tv_nsec, method, params ? ",\"params\":" : "",
                        params ? params : "");
  if (length < 0 || !write_frame(fd, request, (size_t)length)) return 1;
  free(request);
  char *response = read_frame(fd, &size);
  if (response == NULL) return 1;
  close(fd);
  response[size] = '\n';
  return all(1, response, size + 1) ? 0 : 1;
}
