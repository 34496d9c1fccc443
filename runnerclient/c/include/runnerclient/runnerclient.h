/* The library's C interface: C99, and valid C++ too, for programs in C and for any
 * language that can call C (the Python package in python/ is built on it).
 *
 * Rules that hold for every function below:
 * - A function that can fail returns a runnerclient_error* (runnerclient_json_quote, which
 *   says how it fails, aside): NULL means success; anything else is a failure that the
 *   caller owns and frees with runnerclient_error_free. On a failure, nothing was stored
 *   through the function's out-pointer.
 * - Running out of memory is an ordinary failure of kind RUNNERCLIENT_KIND_OUT_OF_MEMORY.
 *   Nothing here aborts the program or lets a C++ exception out.
 * - Texts are NUL-terminated. Those handed back are UTF-8, but for the bytes a caller
 *   gave as a socket path, client version or method, which pass through as given:
 *   runnerclient_client_socket_path and runnerclient_client_version give them back, and
 *   an error's text may hold the socket path and the method. Sent to the runner, a method
 *   or client version that is not UTF-8 has each invalid byte as U+FFFD, as
 *   runnerclient_json_quote writes it. A text handed back stays owned by the handle it
 *   came from and lives as long as that handle; the caller never frees it.
 * - A NULL handle is accepted wherever the function says so, and nowhere else.
 * - Clients are immutable once made: any number of threads may call through one client
 *   at the same time. A deadline may be cancelled or interrupted from any thread while
 *   calls use it. Responses and errors are immutable too and may be read from several
 *   threads. A handle is freed once, by one thread, after every use of it has ended. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "runnerclient/export.h"
/* RUNNERCLIENT_VERSION_MAJOR, _MINOR, _PATCH and RUNNERCLIENT_VERSION ("1.6.0"): the
 * version of these declarations; runnerclient_version() gives the loaded library's. */
#include "runnerclient/version.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct runnerclient_client runnerclient_client;
typedef struct runnerclient_deadline runnerclient_deadline;
typedef struct runnerclient_response runnerclient_response;
typedef struct runnerclient_error runnerclient_error;

/* What a failure comes down to, so that a program can act on it without reading its
 * text. The values are part of the interface and never change, but later versions may
 * add kinds: a program must take a value it does not know as it takes
 * RUNNERCLIENT_KIND_OTHER. */
typedef enum runnerclient_kind {
  RUNNERCLIENT_KIND_OTHER = 0,         /* none of those below: a malformed answer, an argument... */
  RUNNERCLIENT_KIND_TIMEOUT = 1,       /* the timeout or the deadline passed first */
  RUNNERCLIENT_KIND_CANCELLED = 2,     /* the deadline was cancelled or interrupted */
  RUNNERCLIENT_KIND_END_OF_STREAM = 3, /* the runner closed the connection */
  RUNNERCLIENT_KIND_OUT_OF_MEMORY = 4,
  RUNNERCLIENT_KIND_SYSTEM = 5,        /* a system call failed: runnerclient_error_errno says how */
  RUNNERCLIENT_KIND_REFUSED = 6        /* the runner answered and refused: see runnerclient_error_code */
} runnerclient_kind;

/* The loaded library's version, such as "1.6.0": static, never freed, never NULL. */
RUNNERCLIENT_EXPORT const char* runnerclient_version(void);

/* ---- Clients ---------------------------------------------------------------------- */

/* Makes a client in *client from the three settings of the C++ Options, each taking the
 * same default when NULL, empty or not positive: socket_path ($RUNNER_SOCKET), timeout_ns
 * (5 seconds, for each call made without a deadline) and client_version (sent in the
 * handshake; "tessarine/0.1.0"). Makes no connection. Fails when no socket path is to be
 * had, or when client is NULL. Free the client with runnerclient_client_free. */
RUNNERCLIENT_EXPORT runnerclient_error* runnerclient_client_new(const char* socket_path, int64_t timeout_ns,
                                                                const char* client_version,
                                                                runnerclient_client** client);

/* Frees a client; NULL is ignored. No call may be using it. */
RUNNERCLIENT_EXPORT void runnerclient_client_free(runnerclient_client* client);

/* The settled settings, defaults filled in; texts owned by the client. NULL gives NULL
 * (texts) or 0. */
RUNNERCLIENT_EXPORT const char* runnerclient_client_socket_path(const runnerclient_client* client);
RUNNERCLIENT_EXPORT int64_t runnerclient_client_timeout_ns(const runnerclient_client* client);
RUNNERCLIENT_EXPORT const char* runnerclient_client_version(const runnerclient_client* client);

/* ---- Deadlines -------------------------------------------------------------------- */

/* Nanoseconds on the steady clock that deadlines are measured on (CLOCK_MONOTONIC on
 * Linux), from an unspecified start: the base for runnerclient_deadline_at. */
RUNNERCLIENT_EXPORT int64_t runnerclient_now_ns(void);

/* Makes a deadline in *deadline: with no point in time (the client's timeout bounds the
 * call; the deadline serves to cancel it), timeout_ns from now (not positive: already
 * passed), or at when_ns on the runnerclient_now_ns clock. One deadline may bound any
 * number of calls. Fails when deadline is NULL. Free it with runnerclient_deadline_free. */
RUNNERCLIENT_EXPORT runnerclient_error* runnerclient_deadline_new(runnerclient_deadline** deadline);
RUNNERCLIENT_EXPORT runnerclient_error* runnerclient_deadline_after(int64_t timeout_ns,
                                                                    runnerclient_deadline** deadline);
RUNNERCLIENT_EXPORT runnerclient_error* runnerclient_deadline_at(int64_t when_ns, runnerclient_deadline** deadline);

/* Abandons connecting under this deadline, now and later: such a call fails at once with
 * kind RUNNERCLIENT_KIND_CANCELLED. A call that is already connected goes on: a request
 * that was sent is answered, or fails by the deadline's point in time. Safe from any
 * thread; NULL is ignored. */
RUNNERCLIENT_EXPORT void runnerclient_deadline_cancel(const runnerclient_deadline* deadline);

/* Ends every call under this deadline at once, now and later, in whichever state it is:
 * the request may have been carried out. Such a call fails with kind
 * RUNNERCLIENT_KIND_CANCELLED. Cancels the deadline too. Safe from any thread; NULL is
 * ignored. */
RUNNERCLIENT_EXPORT void runnerclient_deadline_interrupt(const runnerclient_deadline* deadline);

/* Frees a deadline; NULL is ignored. No call or cancel may be using it. */
RUNNERCLIENT_EXPORT void runnerclient_deadline_free(runnerclient_deadline* deadline);

/* ---- Calls ------------------------------------------------------------------------ */

/* Sends one request, `method` with `params`, and waits for the runner's answer: one
 * connection, handshake, request and response.
 *
 * params: a JSON object as text, or NULL (so is the text "null") for none; an empty
 *   object sends none either. Anything else fails before connecting.
 * deadline: bounds and may cancel the call; NULL lets the client's timeout bound it.
 * response: on success receives the answer, to be freed with runnerclient_response_free;
 *   may be NULL when only success matters.
 *
 * A refusal by the runner is a failure of kind RUNNERCLIENT_KIND_REFUSED. Fails with
 * kind RUNNERCLIENT_KIND_OTHER when client is NULL or method is NULL or empty. */
RUNNERCLIENT_EXPORT runnerclient_error* runnerclient_call(const runnerclient_client* client,
                                                          const runnerclient_deadline* deadline, const char* method,
                                                          const char* params, runnerclient_response** response);

/* ---- Responses -------------------------------------------------------------------- */

/* The answer's result as compact JSON text, members in the order the library writes
 * them, "<>&" unescaped: the bytes `tessarine --compact` prints before its newline. An
 * answer without a result gives "{}". Owned by the response. When size is not NULL it
 * receives the length. NULL response gives NULL (and no size). */
RUNNERCLIENT_EXPORT const char* runnerclient_response_result(const runnerclient_response* response, size_t* size);

/* The whole answer (protocol_version, request_id, ok, result) as compact JSON in *text,
 * its length in *size when size is not NULL: what `tessarine --raw --compact` prints.
 * Made on the first request and owned by the response. Fails when response or text is
 * NULL, or when memory runs out. */
RUNNERCLIENT_EXPORT runnerclient_error* runnerclient_response_envelope(const runnerclient_response* response,
                                                                       const char** text, size_t* size);

/* Frees a response and the texts it handed out; NULL is ignored. */
RUNNERCLIENT_EXPORT void runnerclient_response_free(runnerclient_response* response);

/* ---- Errors ----------------------------------------------------------------------- */

/* The whole account of the failure, contexts first and causes after ": ", such as
 * "connect runner socket \"/run/r.sock\": dial unix /run/r.sock: connect: no such file or
 * directory": the text `tessarine` prints after "runner request failed: ". For a refusal,
 * "code: message". Owned by the error; NULL gives "". */
RUNNERCLIENT_EXPORT const char* runnerclient_error_text(const runnerclient_error* error);

/* What the failure comes down to; NULL gives RUNNERCLIENT_KIND_OTHER. */
RUNNERCLIENT_EXPORT runnerclient_kind runnerclient_error_kind(const runnerclient_error* error);

/* The kind's name: its enumerator's after RUNNERCLIENT_KIND_, in lower case, such as
 * "end_of_stream". Static, never freed, never NULL: a value that is no kind of the loaded
 * library gives "unknown". */
RUNNERCLIENT_EXPORT const char* runnerclient_kind_name(runnerclient_kind kind);

/* The errno of the failed system call for kinds RUNNERCLIENT_KIND_SYSTEM and
 * RUNNERCLIENT_KIND_OUT_OF_MEMORY (ENOMEM); else, and for NULL, 0. */
RUNNERCLIENT_EXPORT int runnerclient_error_errno(const runnerclient_error* error);

/* For kind RUNNERCLIENT_KIND_REFUSED, what the runner said: its code (may be empty when
 * it gave no details), its message, and whether trying again may succeed (1) or not (0).
 * For every other kind, and for NULL: NULL, NULL and 0. Texts owned by the error. */
RUNNERCLIENT_EXPORT const char* runnerclient_error_code(const runnerclient_error* error);
RUNNERCLIENT_EXPORT const char* runnerclient_error_message(const runnerclient_error* error);
RUNNERCLIENT_EXPORT int runnerclient_error_retryable(const runnerclient_error* error);

/* Frees an error; NULL is ignored. */
RUNNERCLIENT_EXPORT void runnerclient_error_free(runnerclient_error* error);

/* ---- JSON ------------------------------------------------------------------------- */

/* Writes `text` as a JSON string, quotes included, as the library writes the strings of
 * a request: '"', '\\' and control characters escaped, each byte that is not valid UTF-8
 * as \ufffd, all else as it is; the result can go into params. Returns its length without
 * the NUL, and writes it with the NUL into buffer when that length is below capacity, so
 * that a call with capacity 0 (buffer may then be NULL) tells how much room to give.
 * Returns 0, which no JSON string is, and writes nothing when text is NULL or memory runs
 * out. */
RUNNERCLIENT_EXPORT size_t runnerclient_json_quote(const char* text, char* buffer, size_t capacity);

#ifdef __cplusplus
}
#endif
