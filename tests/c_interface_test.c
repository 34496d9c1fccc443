/* The C interface, from C: results, every kind of failure, ownership and NULL handling,
 * against a devrunner that this program starts with a scenario of its own.
 *
 *   c_interface_test DEVRUNNER */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "runnerclient/runnerclient.h"

/* POSIX leaves the declaration of `environ` to the program. startRunner passes it on, so the
   runner starts with this process's environment as it stands before the first case runs. */
extern char** environ;

/* Every key is a method that a case below calls by name. The waits are chosen against the times in
   those cases: "stall" waits far longer than the 200 ms its callers allow, and "slow" waits 600 ms
   so that an act after 200 ms falls while the answer is still pending. */
static const char scenario[] =
    "{\"methods\": {\n"
    "  \"refuseRetryable\": [{\"refuse\": {\"code\": \"busy\", \"message\": \"try again later\", \"retryable\": true}}],\n"
    "  \"refuseFinal\": [{\"refuse\": {\"code\": \"not_found\", \"message\": \"no such component\"}}],\n"
    "  \"stall\": [{\"wait\": \"1m\", \"answer\": {}}],\n"
    "  \"slow\": [{\"wait\": \"600ms\", \"answer\": {\"slow\": true}}],\n"
    "  \"hang\": [{\"hang\": true}],\n"
    "  \"hangUp\": [{\"close\": \"after_request\"}]\n"
    "}}\n";

/* Compared byte for byte, so key order and the lack of spaces count. Both `success` and the
   threads of `manyThreads` expect exactly this text. */
static const char pingResult[] = "{\"protocol_version\":1,\"runner\":\"devrunner\",\"status\":\"ok\"}";
/* Timeouts and deadlines are given in nanoseconds. The 64-bit type matters: 60 * second is
   60000000000, which does not fit in 32 bits. */
static const int64_t second = 1000000000;

/* main fills `directory` and then `socketPath` before the runner starts, and the cases only read
   them. For process 12345 the socket is /tmp/rc-c-12345/runner.sock, 27 characters, which keeps it
   within the small limit that systems put on Unix socket paths. */
static char directory[64];
static char socketPath[128];
/* Counts failed checks over the whole run. It has no lock, so only the main thread may use CHECK;
   other threads leave their findings in a struct that the main thread checks after joining them. */
static int failures;

/* These are macros so that __LINE__ is the line of the check itself and #condition gives its
   source text for the report. */
#define CHECK(condition) check((condition), #condition, __LINE__)
#define CHECK_TEXT(got, want) checkText((got), (want), __LINE__)

/* A failed check is counted and printed, but the case goes on. Code after a CHECK must therefore
   cope with the condition having been false. */
static void check(int ok, const char* what, int line) {
  if (ok) return;
  failures++;
  fprintf(stderr, "c_interface_test.c:%d: FAIL: %s\n", line, what);
}

static void checkText(const char* got, const char* want, int line) {
  /* strcmp may not be given NULL, so with a NULL on either side the pointers are compared instead:
     two NULLs are the same, while NULL and "" differ. */
  int same = got != NULL && want != NULL ? strcmp(got, want) == 0 : got == want;
  check(same, "texts differ", line);
  if (!same) fprintf(stderr, "  got:  %s\n  want: %s\n", got ? got : "(NULL)", want ? want : "(NULL)");
}

static int endsWith(const char* text, const char* end) {
  size_t length = strlen(text), endLength = strlen(end);
  /* The lengths are compared first because text + length - endLength would otherwise point before
     the start of `text`. Neither argument may be NULL. */
  return length >= endLength && strcmp(text + length - endLength, end) == 0;
}

/* A client of the test's runner with a long timeout; the cases bound calls themselves. */
static runnerclient_client* runnerClient(void) {
  runnerclient_client* client = NULL;
  /* The caller owns the client and must free it. If creation fails, the check records it and the
     client is still returned as it stands. */
  runnerclient_error* error = runnerclient_client_new(socketPath, 60 * second, NULL, &client);
  CHECK(error == NULL);
  runnerclient_error_free(error);
  return client;
}

/* Calls `method` with `params` and keeps only the failure. */
static runnerclient_error* failure(const runnerclient_client* client, const runnerclient_deadline* deadline,
                                   const char* method, const char* params) {
  /* Starts as NULL so that the check below holds only when the failed call leaves no response
     behind. The caller must free the returned error; it is NULL if the call succeeded after all,
     which the error accessors accept. */
  runnerclient_response* response = NULL;
  runnerclient_error* error = runnerclient_call(client, deadline, method, params, &response);
  CHECK(error != NULL);
  CHECK(response == NULL);
  return error;
}

static void version(void) {
  char joined[32];
  snprintf(joined, sizeof joined, "%d.%d.%d", RUNNERCLIENT_VERSION_MAJOR, RUNNERCLIENT_VERSION_MINOR,
           RUNNERCLIENT_VERSION_PATCH);
  /* The first check ties the header's version string to its three numbers. The second ties the
     library the program runs with to the header it was built against. */
  CHECK_TEXT(RUNNERCLIENT_VERSION, joined);
  CHECK_TEXT(runnerclient_version(), RUNNERCLIENT_VERSION);
}

static void clientSettings(void) {
  runnerclient_client* client = NULL;
  /* Values that are given come back unchanged. Nothing needs to listen on the path yet: a missing
     socket shows up when a call is made, as `noSocket` checks. */
  CHECK(runnerclient_client_new("/run/given.sock", 250000000, "script/2.0", &client) == NULL);
  CHECK_TEXT(runnerclient_client_socket_path(client), "/run/given.sock");
  CHECK(runnerclient_client_timeout_ns(client) == 250000000);
  CHECK_TEXT(runnerclient_client_version(client), "script/2.0");
  runnerclient_client_free(client);

  /* The last argument makes setenv replace a value that the variable may already have. */
  setenv("RUNNER_SOCKET", "/run/from-environment.sock", 1);
  /* NULL and "" both count as not given, for the path as well as for the version, and a timeout of
     -1 is replaced by the default of five seconds. */
  const char* empty[] = {NULL, ""};
  for (int i = 0; i < 2; i++) {
    client = NULL;
    CHECK(runnerclient_client_new(empty[i], -1, empty[i], &client) == NULL);
    CHECK_TEXT(runnerclient_client_socket_path(client), "/run/from-environment.sock");
    CHECK(runnerclient_client_timeout_ns(client) == 5 * second);
    CHECK_TEXT(runnerclient_client_version(client), "tessarine/0.1.0");
    runnerclient_client_free(client);
  }

  /* With neither a path nor the variable there is nothing left to fall back on. The variable stays
     unset after this case, which is why the later cases pass their path explicitly. */
  unsetenv("RUNNER_SOCKET");
  /* The pointer still holds the address of the client freed in the loop, so without this reset the
     NULL check below could not pass. */
  client = NULL;
  runnerclient_error* error = runnerclient_client_new(NULL, 0, NULL, &client);
  CHECK(client == NULL);
  CHECK_TEXT(runnerclient_error_text(error),
             "socket path required: set Options.SocketPath or RUNNER_SOCKET environment variable");
  CHECK(runnerclient_error_kind(error) == RUNNERCLIENT_KIND_OTHER);
  runnerclient_error_free(error);
}

/* Each pointer the caller may leave out is reported by name; every free and accessor
 * takes NULL. */
static void nullHandling(void) {
  /* The calls run while this array is being initialised, and each row then owns the error its call
     returned until the loop frees it. In the last row both the response and the text pointer are
     NULL, and the response is the one reported. */
  struct {
    runnerclient_error* error;
    const char* text;
  } cases[] = {
      {runnerclient_client_new("/run/r.sock", 0, NULL, NULL), "runnerclient_client_new: client is NULL"},
      {runnerclient_deadline_new(NULL), "runnerclient_deadline_new: deadline is NULL"},
      {runnerclient_deadline_after(second, NULL), "runnerclient_deadline_after: deadline is NULL"},
      {runnerclient_deadline_at(0, NULL), "runnerclient_deadline_at: deadline is NULL"},
      {runnerclient_call(NULL, NULL, "ping", NULL, NULL), "runnerclient_call: client is NULL"},
      {runnerclient_response_envelope(NULL, NULL, NULL), "runnerclient_response_envelope: response is NULL"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    CHECK_TEXT(runnerclient_error_text(cases[i].error), cases[i].text);
    CHECK(runnerclient_error_kind(cases[i].error) == RUNNERCLIENT_KIND_OTHER);
    runnerclient_error_free(cases[i].error);
  }

  runnerclient_client* client = runnerClient();
  const char* methods[] = {NULL, ""};
  for (int i = 0; i < 2; i++) {
    runnerclient_error* error = failure(client, NULL, methods[i], NULL);
    CHECK_TEXT(runnerclient_error_text(error), "method is required");
    runnerclient_error_free(error);
  }
  /* A real response is needed here: with a NULL one the call would report the response, as in the
     table above, and not the missing text pointer. */
  runnerclient_response* response = NULL;
  CHECK(runnerclient_call(client, NULL, "ping", NULL, &response) == NULL);
  runnerclient_error* error = runnerclient_response_envelope(response, NULL, NULL);
  CHECK_TEXT(runnerclient_error_text(error), "runnerclient_response_envelope: text is NULL");
  runnerclient_error_free(error);
  runnerclient_response_free(response);
  runnerclient_client_free(client);

  CHECK(runnerclient_client_socket_path(NULL) == NULL);
  CHECK(runnerclient_client_timeout_ns(NULL) == 0);
  CHECK(runnerclient_client_version(NULL) == NULL);
  /* The 7 is an arbitrary mark. It must survive the call, which shows that a NULL response leaves
     the size alone; && makes sure the call is over before `size` is read. */
  size_t size = 7;
  CHECK(runnerclient_response_result(NULL, &size) == NULL && size == 7);
  /* The text of no error is "" and not NULL, unlike its code and message. `params` relies on this
     when it compares the text of a call that should succeed with "". */
  CHECK_TEXT(runnerclient_error_text(NULL), "");
  CHECK(runnerclient_error_kind(NULL) == RUNNERCLIENT_KIND_OTHER);
  CHECK(runnerclient_error_errno(NULL) == 0);
  CHECK(runnerclient_error_code(NULL) == NULL && runnerclient_error_message(NULL) == NULL);
  CHECK(runnerclient_error_retryable(NULL) == 0);
  runnerclient_deadline_cancel(NULL);
  runnerclient_deadline_interrupt(NULL);
  runnerclient_client_free(NULL);
  runnerclient_deadline_free(NULL);
  runnerclient_response_free(NULL);
  runnerclient_error_free(NULL);
}

static void success(void) {
  runnerclient_client* client = runnerClient();
  runnerclient_response* response = NULL;
  CHECK(runnerclient_call(client, NULL, "ping", NULL, &response) == NULL);
  size_t size = 0;
  /* This call also sets `size`, which the next check compares with the length, so the order of the
     two matters. */
  CHECK_TEXT(runnerclient_response_result(response, &size), pingResult);
  CHECK(size == strlen(pingResult));
  CHECK_TEXT(runnerclient_response_result(response, NULL), pingResult);

  /* Asking twice must give the same pointer. The text belongs to the response, so nothing frees it
     here and it must not be used once the response is freed. */
  const char* envelope = NULL;
  const char* again = NULL;
  CHECK(runnerclient_response_envelope(response, &envelope, &size) == NULL);
  CHECK(runnerclient_response_envelope(response, &again, NULL) == NULL);
  CHECK(envelope != NULL && envelope == again && size == strlen(envelope));
  if (envelope) {
    /* 36 is the length of this opening up to and including the quote before the request id. The id
       itself is not compared; the check after this one picks the text up again at its closing
       quote. */
    CHECK(strncmp(envelope, "{\"protocol_version\":1,\"request_id\":\"", 36) == 0);
    CHECK(endsWith(envelope, "\",\"ok\":true,\"result\":{\"protocol_version\":1,\"runner\":\"devrunner\",\"status\":\"ok\"}}"));
  }
  runnerclient_response_free(response);

  /* Only success matters: nothing to free. */
  CHECK(runnerclient_call(client, NULL, "ping", NULL, NULL) == NULL);
  runnerclient_client_free(client);
}

static void params(void) {
  runnerclient_client* client = runnerClient();
  struct {
    const char* method;
    const char* params;
    const char* result; /* the start of the result */
  } accepted[] = {
      {"startComponent", "{\"id\": \"web-ui\"}", "{\"depends_on\":[\"api-server\"],\"id\":\"web-ui\",\"last_action\":\"start\""},
      {"stopComponent", "{\"id\":\"web-ui\",\"reason\":\"<tests> & more\"}",
       "{\"depends_on\":[\"api-server\"],\"id\":\"web-ui\",\"last_action\":\"stop\",\"last_reason\":\"<tests> & more\""},
      {"getStatus", "null", "{\"components\":["},
      {"getStatus", " {} ", "{\"components\":["},
  };
  for (size_t i = 0; i < sizeof accepted / sizeof accepted[0]; i++) {
    runnerclient_response* response = NULL;
    runnerclient_error* error = runnerclient_call(client, NULL, accepted[i].method, accepted[i].params, &response);
    /* Comparing the text with "" does more than testing for NULL: when the call fails, checkText
       prints the failure's own words. */
    CHECK_TEXT(runnerclient_error_text(error), "");
    const char* result = runnerclient_response_result(response, NULL);
    /* Only the opening is compared, over the length of the expected text, because the results go
       on after it. */
    CHECK(result != NULL && strncmp(result, accepted[i].result, strlen(accepted[i].result)) == 0);
    runnerclient_response_free(response);
    runnerclient_error_free(error);
  }

  /* An empty string is not the same as NULL: `success` passes NULL for no parameters and gets its
     answer, while "" is parsed as JSON and ends too early. */
  struct {
    const char* params;
    const char* text;
  } refused[] = {
      {"[1]", "parse params JSON: json: cannot unmarshal array into parameter object"},
      {"{\"id\":", "parse params JSON: unexpected end of JSON input"},
      {"", "parse params JSON: unexpected end of JSON input"},
  };
  for (size_t i = 0; i < sizeof refused / sizeof refused[0]; i++) {
    runnerclient_error* error = failure(client, NULL, "getStatus", refused[i].params);
    CHECK_TEXT(runnerclient_error_text(error), refused[i].text);
    CHECK(runnerclient_error_kind(error) == RUNNERCLIENT_KIND_OTHER);
    runnerclient_error_free(error);
  }
  runnerclient_client_free(client);
}

static void refusals(void) {
  runnerclient_client* client = runnerClient();
  /* The error's text is its code and message joined by ": ", so "busy" and "try again later" give
     "busy: try again later". A refusal that does not mention `retryable`, such as refuseFinal,
     reads as 0. */
  struct {
    const char* method;
    const char* text;
    const char* code;
    const char* message;
    int retryable;
  } cases[] = {
      {"refuseRetryable", "busy: try again later", "busy", "try again later", 1},
      {"refuseFinal", "not_found: no such component", "not_found", "no such component", 0},
      {"noSuchMethod", "unknown_method: unknown method \"noSuchMethod\"", "unknown_method",
       "unknown method \"noSuchMethod\"", 0},
      /* A byte that is not UTF-8 is sent as U+FFFD. */
      {"noSuchMethod\xff", "unknown_method: unknown method \"noSuchMethod\xef\xbf\xbd\"", "unknown_method",
       "unknown method \"noSuchMethod\xef\xbf\xbd\"", 0},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    runnerclient_error* error = failure(client, NULL, cases[i].method, NULL);
    CHECK_TEXT(runnerclient_error_text(error), cases[i].text);
    CHECK(runnerclient_error_kind(error) == RUNNERCLIENT_KIND_REFUSED);
    CHECK_TEXT(runnerclient_error_code(error), cases[i].code);
    CHECK_TEXT(runnerclient_error_message(error), cases[i].message);
    CHECK(runnerclient_error_retryable(error) == cases[i].retryable);
    CHECK(runnerclient_error_errno(error) == 0);
    runnerclient_error_free(error);
  }
  runnerclient_client_free(client);
}

static void kindNames(void) {
  struct {
    runnerclient_kind kind;
    const char* name;
  } cases[] = {
      {RUNNERCLIENT_KIND_OTHER, "other"},
      {RUNNERCLIENT_KIND_TIMEOUT, "timeout"},
      {RUNNERCLIENT_KIND_CANCELLED, "cancelled"},
      {RUNNERCLIENT_KIND_END_OF_STREAM, "end_of_stream"},
      {RUNNERCLIENT_KIND_OUT_OF_MEMORY, "out_of_memory"},
      {RUNNERCLIENT_KIND_SYSTEM, "system"},
      {RUNNERCLIENT_KIND_REFUSED, "refused"},
      /* as a later version's kinds reach a program built against this header */
      {(runnerclient_kind)7, "unknown"},
      {(runnerclient_kind)-1, "unknown"},
  };
  /* Numbers outside the listed kinds must give a name too, not NULL, so that a caller can print
     whatever kind it receives. */
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    CHECK_TEXT(runnerclient_kind_name(cases[i].kind), cases[i].name);
  }
}

static void jsonQuote(void) {
  struct {
    const char* text;
    const char* json;
  } cases[] = {
      {"", "\"\""},
      {"web-ui", "\"web-ui\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\n\t\x01\x1f", "\"\\n\\t\\u0001\\u001f\""},
      {"<&> caf\xc3\xa9", "\"<&> caf\xc3\xa9\""},
      {"\xff\xc3", "\"\\ufffd\\ufffd\""},
  };
  char buffer[64];
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    /* The returned length leaves out the terminating NUL. In the last row each of the two invalid
       bytes becomes its own six-character escape, which with the quotes makes 14. */
    size_t length = runnerclient_json_quote(cases[i].text, buffer, sizeof buffer);
    CHECK(length == strlen(cases[i].json));
    CHECK_TEXT(buffer, cases[i].json);
  }

  /* Measured first, then written only where it fits with its NUL. */
  const char* text = "a\"b";
  /* The three characters a"b take 6 bytes: two outer quotes, a, the escaped quote as two, and b.
     With the NUL the buffer needs 7, so a size of 6 is one too few. */
  CHECK(runnerclient_json_quote(text, NULL, 0) == 6);
  /* Filling the buffer with x makes an untouched buffer recognisable after the call that has too
     little room. */
  memset(buffer, 'x', sizeof buffer);
  CHECK(runnerclient_json_quote(text, buffer, 6) == 6);
  CHECK(buffer[0] == 'x');
  CHECK(runnerclient_json_quote(text, buffer, 7) == 6);
  CHECK_TEXT(buffer, "\"a\\\"b\"");
  /* 0 cannot be mistaken for a quoted text, since even the empty string gives 2. */
  CHECK(runnerclient_json_quote(NULL, buffer, sizeof buffer) == 0);
}

/* The failures to get an answer: none of them carries a refusal's fields. */
static void checkNoRefusal(const runnerclient_error* error) {
  CHECK(runnerclient_error_code(error) == NULL);
  CHECK(runnerclient_error_message(error) == NULL);
  CHECK(runnerclient_error_retryable(error) == 0);
}

/* The socket's path is given back as given, and so it appears in the text after the
 * quoted form, even where it is not UTF-8. */
static void noSocket(void) {
  const struct {
    const char* name;
    const char* quoted;
  } cases[] = {{"missing.sock", "missing.sock"}, {"missing\xff.sock", "missing\\xff.sock"}};
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    char missing[160], text[512];
    snprintf(missing, sizeof missing, "%s/%s", directory, cases[i].name);
    /* The path appears twice. In the quoted form the byte 0xff is spelled out as the four
       characters \xff, hence the separate `quoted` column; after "dial unix" it is the raw byte. */
    snprintf(text, sizeof text, "connect runner socket \"%s/%s\": dial unix %s: connect: no such file or directory",
             directory, cases[i].quoted, missing);
    runnerclient_client* client = NULL;
    CHECK(runnerclient_client_new(missing, 0, NULL, &client) == NULL);
    CHECK_TEXT(runnerclient_client_socket_path(client), missing);
    runnerclient_error* error = failure(client, NULL, "ping", NULL);
    CHECK_TEXT(runnerclient_error_text(error), text);
    CHECK(runnerclient_error_kind(error) == RUNNERCLIENT_KIND_SYSTEM);
    CHECK(runnerclient_error_errno(error) == ENOENT);
    checkNoRefusal(error);
    runnerclient_error_free(error);
    runnerclient_client_free(client);
  }
}

/* A runner that answers too late, once under a deadline and once under the client's
 * own timeout. */
static void stall(void) {
  char text[512];
  /* One expected text serves both halves: the message does not tell whether the deadline or the
     client's timeout ran out. */
  snprintf(text, sizeof text, "read stall response: read length prefix: read unix @->%s: i/o timeout", socketPath);
  runnerclient_client* patient = runnerClient();
  runnerclient_deadline* deadline = NULL;
  /* 200 ms against the client's 60 s: the call must end at the earlier of the two limits. */
  CHECK(runnerclient_deadline_after(200000000, &deadline) == NULL);
  runnerclient_error* error = failure(patient, deadline, "stall", NULL);
  CHECK_TEXT(runnerclient_error_text(error), text);
  CHECK(runnerclient_error_kind(error) == RUNNERCLIENT_KIND_TIMEOUT);
  checkNoRefusal(error);
  runnerclient_error_free(error);
  runnerclient_deadline_free(deadline);
  runnerclient_client_free(patient);

  runnerclient_client* hasty = NULL;
  CHECK(runnerclient_client_new(socketPath, 200000000, NULL, &hasty) == NULL);
  /* Without a deadline, the client's own 200 ms is what ends this call. */
  error = failure(hasty, NULL, "stall", NULL);
  CHECK_TEXT(runnerclient_error_text(error), text);
  CHECK(runnerclient_error_kind(error) == RUNNERCLIENT_KIND_TIMEOUT);
  runnerclient_error_free(error);
  runnerclient_client_free(hasty);
}

static void closedBeforeAnswer(void) {
  runnerclient_client* client = runnerClient();
  runnerclient_error* error = failure(client, NULL, "hangUp", NULL);
  /* The connection ends before the first byte of an answer. That has a kind of its own, separate
     from a timeout and from a system error. */
  CHECK_TEXT(runnerclient_error_text(error), "read hangUp response: read length prefix: EOF");
  CHECK(runnerclient_error_kind(error) == RUNNERCLIENT_KIND_END_OF_STREAM);
  checkNoRefusal(error);
  runnerclient_error_free(error);
  runnerclient_client_free(client);
}

/* What another thread does to a deadline 200 ms after it started, and when it did it. */
struct act {
  const runnerclient_deadline* deadline;
  /* Cancel and interrupt have the same signature, so one thread function can serve both cases. */
  void (*apply)(const runnerclient_deadline*);
  /* Written by the acting thread and read by the main thread only after pthread_join. */
  int64_t at;
};

static void* actSoon(void* given) {
  struct act* act = given;
  struct timespec pause = {0, 200000000};
  nanosleep(&pause, NULL);
  /* The time is taken before the act, because the waiting call may return while `apply` is still
     running. The difference measured in `deadlines` thus covers the whole reaction. */
  act->at = runnerclient_now_ns();
  act->apply(act->deadline);
  return NULL;
}

static void deadlines(void) {
  runnerclient_client* client = runnerClient();

  runnerclient_deadline* past = NULL;
  /* One nanosecond in the past is enough: even a ping, which the runner would answer, must fail
     with a timeout. */
  CHECK(runnerclient_deadline_at(runnerclient_now_ns() - 1, &past) == NULL);
  runnerclient_error* error = failure(client, past, "ping", NULL);
  CHECK(runnerclient_error_kind(error) == RUNNERCLIENT_KIND_TIMEOUT);
  runnerclient_error_free(error);
  runnerclient_deadline_free(past);

  runnerclient_deadline* cancelled = NULL;
  CHECK(runnerclient_deadline_new(&cancelled) == NULL);
  /* Cancelled before the call starts, so the call already fails at connecting. This is the
     counterpart of the next part, where the request is out before the cancel comes. */
  runnerclient_deadline_cancel(cancelled);
  char text[512];
  snprintf(text, sizeof text, "connect runner socket \"%s\": dial unix %s: operation was canceled", socketPath,
           socketPath);
  error = failure(client, cancelled, "ping", NULL);
  CHECK_TEXT(runnerclient_error_text(error), text);
  CHECK(runnerclient_error_kind(error) == RUNNERCLIENT_KIND_CANCELLED);
  runnerclient_error_free(error);
  runnerclient_deadline_free(cancelled);

  /* Cancelled from another thread while the runner holds the request: a request that was
   * sent is answered. */
  runnerclient_deadline* connected = NULL;
  CHECK(runnerclient_deadline_at(runnerclient_now_ns() + 60 * second, &connected) == NULL);
  struct act cancel = {connected, runnerclient_deadline_cancel, 0};
  pthread_t actor;
  CHECK(pthread_create(&actor, NULL, actSoon, &cancel) == 0);
  runnerclient_response* response = NULL;
  error = runnerclient_call(client, connected, "slow", NULL, &response);
  /* The thread uses both the deadline and the struct on this stack, so it must be finished before
     the deadline is freed and this function returns. */
  pthread_join(actor, NULL);
  CHECK(error == NULL);
  CHECK_TEXT(runnerclient_response_result(response, NULL), "{\"slow\":true}");
  runnerclient_response_free(response);
  runnerclient_error_free(error);
  runnerclient_deadline_free(connected);

  /* Interrupted from another thread while the runner keeps the call waiting for an answer
   * that never comes: the call ends at once, long before its minute is up. */
  runnerclient_deadline* waiting = NULL;
  CHECK(runnerclient_deadline_at(runnerclient_now_ns() + 60 * second, &waiting) == NULL);
  struct act interrupt = {waiting, runnerclient_deadline_interrupt, 0};
  CHECK(pthread_create(&actor, NULL, actSoon, &interrupt) == 0);
  error = failure(client, waiting, "hang", NULL);
  /* Taken before the join, so that waiting for the other thread does not count as part of the
     call. */
  int64_t ended = runnerclient_now_ns();
  pthread_join(actor, NULL);
  /* Five seconds leaves room for a slow machine and is still far below the 60 s at which the
     deadline itself would end the call. */
  CHECK(ended - interrupt.at < 5 * second);
  snprintf(text, sizeof text, "read hang response: read length prefix: read unix @->%s: operation was interrupted",
           socketPath);
  CHECK_TEXT(runnerclient_error_text(error), text);
  /* An interrupt shares its kind with a cancel; only the text tells them apart. */
  CHECK(runnerclient_error_kind(error) == RUNNERCLIENT_KIND_CANCELLED);
  runnerclient_error_free(error);
  runnerclient_deadline_free(waiting);
  runnerclient_client_free(client);
}

/* Enum constants, because in C a const int is not a constant expression and would turn the arrays
   below into variable-length ones. Together the threads make 8 * 25 = 200 calls. */
enum { threadCount = 8, callsPerThread = 25 };

/* Each thread gets a struct of its own, with the same two pointers in all of them. That way
   `succeeded` has a single writer and needs no lock. */
struct shared {
  const runnerclient_client* client;
  const runnerclient_deadline* deadline;
  int succeeded;
};

static void* pingRepeatedly(void* argument) {
  struct shared* shared = argument;
  int succeeded = 0;
  for (int i = 0; i < callsPerThread; i++) {
    runnerclient_response* response = NULL;
    runnerclient_error* error = runnerclient_call(shared->client, shared->deadline, "ping", NULL, &response);
    /* A failed call leaves `response` NULL, for which the result is NULL too, so success and
       failure take the same path through the checks and frees. */
    const char* result = runnerclient_response_result(response, NULL);
    if (error == NULL && result != NULL && strcmp(result, pingResult) == 0) succeeded++;
    runnerclient_error_free(error);
    runnerclient_response_free(response);
  }
  shared->succeeded = succeeded;
  return NULL;
}

/* One client and one deadline shared by threads that call at the same time. */
static void manyThreads(void) {
  runnerclient_client* client = runnerClient();
  runnerclient_deadline* deadline = NULL;
  CHECK(runnerclient_deadline_new(&deadline) == NULL);
  pthread_t threads[threadCount];
  struct shared shared[threadCount];
  for (int i = 0; i < threadCount; i++) {
    shared[i].client = client;
    shared[i].deadline = deadline;
    shared[i].succeeded = 0;
    CHECK(pthread_create(&threads[i], NULL, pingRepeatedly, &shared[i]) == 0);
  }
  for (int i = 0; i < threadCount; i++) {
    /* The join makes the thread's count visible here and, once all are joined, lets the shared
       deadline and client be freed. */
    pthread_join(threads[i], NULL);
    CHECK(shared[i].succeeded == callsPerThread);
  }
  runnerclient_deadline_free(deadline);
  runnerclient_client_free(client);
}

/* main runs the rows in this order against one runner that lives for the whole run, so what a case
   changes there, such as a started component, is still in place for the next. */
static const struct {
  const char* name;
  void (*run)(void);
} cases[] = {
    {"version", version},
    {"client settings", clientSettings},
    {"null handling", nullHandling},
    {"success", success},
    {"params", params},
    {"refusals", refusals},
    {"kind names", kindNames},
    {"JSON quote", jsonQuote},
    {"no socket", noSocket},
    {"stall past the timeout", stall},
    {"closed before the answer", closedBeforeAnswer},
    {"deadlines", deadlines},
    {"many threads", manyThreads},
};

/* Starts devrunner on a socket in `directory` and waits for the line saying it listens. */
static pid_t startRunner(const char* devrunner) {
  char scenarioPath[128], errPath[128], line[256];
  snprintf(scenarioPath, sizeof scenarioPath, "%s/scenario.json", directory);
  snprintf(errPath, sizeof errPath, "%s/runner.err", directory);
  FILE* file = fopen(scenarioPath, "w");
  /* The file must be closed before the runner is started, since the text may sit in the stream's
     buffer until then. fclose is checked because a failed write may show up only there. */
  if (file == NULL || fputs(scenario, file) < 0 || fclose(file) != 0) return -1;

  int out[2];
  if (pipe(out) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  /* The runner's standard output goes into the pipe, where the start line is awaited, and its
     error output into a file that can be looked at after a failed start. */
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addopen(&actions, 2, errPath, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  char* argv[] = {(char*)devrunner, "--socket", socketPath, "--scenario", scenarioPath, NULL};
  pid_t pid;
  /* posix_spawn returns an error number instead of setting errno, and `pid` is meaningful only
     when that number is 0. */
  int spawned = posix_spawn(&pid, devrunner, &actions, NULL, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  /* With this copy of the write end still open, a runner that exits early would not cause an end
     of file, and the loop below would wait out its ten seconds. */
  close(out[1]);
  if (spawned != 0) return -1;

  size_t used = 0;
  struct pollfd ready = {out[0], POLLIN, 0};
  /* Reading byte by byte stops exactly at the newline. The 10 s limit applies to each wait, not to
     the whole line, and one byte of `line` stays free for the NUL. */
  while (used < sizeof line - 1 && poll(&ready, 1, 10000) == 1) {
    ssize_t n = read(out[0], line + used, 1);
    /* `n` is tested first, because line[used] holds nothing new when the read failed or reached
       the end. */
    if (n <= 0 || line[used] == '\n') break;
    used += (size_t)n;
  }
  line[used] = '\0';
  close(out[0]);
  /* 23 is the length of this opening; what follows it on the line is not compared. Waiting for it
     matters because the cases connect as soon as this function returns. */
  if (strncmp(line, "devrunner listening on ", 23) != 0) {
    fprintf(stderr, "devrunner did not start (see %s): %s\n", errPath, line);
    /* The process may still be running, so it is killed and then waited for, which keeps it from
       staying behind as a zombie. */
    kill(pid, SIGKILL);
    waitpid(pid, NULL, 0);
    return -1;
  }
  return pid;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: c_interface_test DEVRUNNER\n");
    return 2;
  }
  /* The process id keeps runs at the same time apart. If the directory already exists, mkdir fails
     and the run ends there. */
  snprintf(directory, sizeof directory, "/tmp/rc-c-%ld", (long)getpid());
  if (mkdir(directory, 0700) != 0) {
    perror(directory);
    return 1;
  }
  snprintf(socketPath, sizeof socketPath, "%s/runner.sock", directory);
  pid_t runner = startRunner(argv[1]);
  /* The directory is left in place on this path, and with it the runner.err that startRunner's
     message points to. */
  if (runner < 0) return 1;

  int passed = 0, failed = 0;
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    /* `failures` runs on over all cases, so a case passed if the count did not move. One with
       three failed checks still counts as one failed case. */
    int failuresBefore = failures;
    cases[i].run();
    int ok = failures == failuresBefore;
    ok ? passed++ : failed++;
    printf("%s %s\n", ok ? "ok  " : "FAIL", cases[i].name);
  }

  /* The runner is asked to end, not killed, because its exit is part of the test: the result below
     requires that it exits by itself with status 0. A runner that dies of the signal fails the run
     even when all cases passed. */
  kill(runner, SIGTERM);
  int status = 0;
  waitpid(runner, &status, 0);
  char command[128];
  snprintf(command, sizeof command, "rm -rf '%s'", directory);
  /* A directory that cannot be removed is reported but does not change the result. */
  if (system(command) != 0) fprintf(stderr, "could not remove %s\n", directory);
  printf("c_interface: %d passed, %d failed\n", passed, failed);
  return failed == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
