/*
 * Builds chains of errors out of immutable shared nodes and reads them back. Wrapping puts the
 * cause inside a new node, so existing nodes stay untouched. Texts are joined from the outermost
 * error inward, whereas kind and errno come from the innermost node, so added context doesn't
 * change how a failure is classified.
 */
#include "runnerclient/error.h"

#include <cctype>
#include <cerrno>
#include <cstring>

#include "runnerclient/errors/internal/error_node.h"

namespace runnerclient {

std::string RequestError::text() const {
  if (Code.empty()) return Message;
  return Code + ": " + Message;
}

std::string requestErrorText(const RequestError* error) {
  return error ? error->text() : "runner request failed";
}

Error::Error(std::string message)
    : node_(std::make_shared<const Node>(Node{std::move(message), {}, std::nullopt})) {}

Error::Error(ErrorKind kind, std::string message)
    : node_(std::make_shared<const Node>(Node{std::move(message), {}, std::nullopt, kind})) {}

// Wrapping an empty `cause` still makes a failure, of kind Other.
Error::Error(std::string context, Error cause)
    : node_(std::make_shared<const Node>(Node{std::move(context), std::move(cause), std::nullopt})) {}

Error::Error(RequestError request) {
  // Taken before `request` is moved into the node, which would leave its strings unspecified.
  std::string message = request.text();
  node_ = std::make_shared<const Node>(Node{std::move(message), {}, std::move(request), ErrorKind::Refused});
}

std::string Error::text() const {
  std::string out;
  // `*e` is false only for a success, which yields an empty text; "dial" around "timeout" gives
  // "dial: timeout".
  for (const Error* e = this; e && *e; e = e->cause()) {
    if (!out.empty()) out += ": ";
    out += e->node_->message;
  }
  return out;
}

const std::string& Error::message() const {
  // Static, so the reference returned for a success stays valid.
  static const std::string empty;
  return node_ ? node_->message : empty;
}

const Error* Error::cause() const {
  return node_ && node_->cause ? &node_->cause : nullptr;
}

const RequestError* Error::requestError() const {
  for (const Error* e = this; e && *e; e = e->cause()) {
    // Points into the node, so it lasts only while some Error keeps that node alive.
    if (e->node_->request) return &*e->node_->request;
  }
  return nullptr;
}

// Null for a success, so callers test `node_` first.
const Error::Node* Error::innermost() const {
  const Error* e = this;
  while (e->cause()) e = e->cause();
  return e->node_.get();
}

ErrorKind Error::kind() const { return node_ ? innermost()->kind : ErrorKind::Other; }

int Error::systemErrno() const { return node_ ? innermost()->systemErrno : 0; }

Error systemError(int errnum) {
  Error error;
  error.node_ = std::make_shared<const Error::Node>(Error::Node{
      systemErrorText(errnum), {}, std::nullopt, errnum == ENOMEM ? ErrorKind::OutOfMemory : ErrorKind::System,
      errnum});
  return error;
}

std::string systemErrorText(int errnum) {
  std::string text = std::strerror(errnum);
  detail::lowerSystemWords(text);
  return text;
}

// Messages follow the lower-case convention; system texts start with a capital.
void detail::lowerSystemWords(std::string& text) {
  // The casts matter: a negative char passed to isupper or tolower is undefined.
  if (!text.empty() && !(text.size() > 1 && std::isupper(static_cast<unsigned char>(text[1])))) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
}

}  // namespace runnerclient
