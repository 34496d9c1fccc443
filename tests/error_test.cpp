/*
 * These tests describe an Error as a chain of causes in which a default-built value means success
 * and tests false. Its text joins the messages from the outermost link inward, while cause steps
 * one link down. The request error, the kind and the errno are found through any wrapping shown
 * here, so a caller can add context without losing what went wrong.
 */
#include "runnerclient/error.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace runnerclient {
namespace {

TEST(ErrorTest, EmptyMeansSuccess) {
  Error e;
  EXPECT_FALSE(e);
  EXPECT_EQ(e.text(), "");
  EXPECT_EQ(e.cause(), nullptr);
  EXPECT_EQ(e.requestError(), nullptr);
}

// message gives the outer link's own words alone, whereas text on the same object includes the
// links below it.
TEST(ErrorTest, WrappingJoinsTheChainWithColons) {
  Error e("read getStatus response", Error("read length prefix", Error("EOF")));
  EXPECT_EQ(e.text(), "read getStatus response: read length prefix: EOF");
  EXPECT_EQ(e.message(), "read getStatus response");
  ASSERT_NE(e.cause(), nullptr);
  EXPECT_EQ(e.cause()->text(), "read length prefix: EOF");
  EXPECT_EQ(e.requestError(), nullptr);
}

TEST(ErrorTest, RequestErrorIsFoundAnywhereInTheChain) {
  // An Error built from a RequestError takes its text from the code and message, so wrapping it as
  // "stop" yields "stop: E1: busy".
  Error inner(RequestError{"E1", "busy", true});
  Error outer("stop", inner);
  EXPECT_EQ(inner.text(), "E1: busy");
  ASSERT_NE(outer.requestError(), nullptr);
  EXPECT_EQ(outer.requestError()->Code, "E1");
  EXPECT_TRUE(outer.requestError()->Retryable);
  EXPECT_EQ(outer.text(), "stop: E1: busy");
}

TEST(ErrorTest, RequestErrorText) {
  // The separator depends on the code alone: an empty message still leaves "E1: " with its
  // trailing space, but an empty code drops the colon as well.
  struct Case {
    RequestError error;
    const char* text;
  } cases[] = {
      {{"E1", "busy", false}, "E1: busy"},
      {{"E1", "", false}, "E1: "},
      {{"", "busy", false}, "busy"},
      {{"", "", false}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.text(), c.text);
  // A null pointer is allowed and gives a general sentence, so the result of requestError can be
  // passed on without a check.
  EXPECT_EQ(requestErrorText(nullptr), "runner request failed");
  RequestError e{"E2", "gone", false};
  EXPECT_EQ(requestErrorText(&e), "E2: gone");
}

TEST(ErrorTest, KindIsTheInnermostErrorsAndWrappingKeepsIt) {
  // ENOMEM gets a kind of its own instead of System but keeps its errno. Links made from words
  // alone report Other and 0, the same as success, so kind cannot be used to test for failure.
  struct Case {
    const char* name;
    Error error;
    ErrorKind kind;
    int systemErrno;
    const char* text;
  } cases[] = {
      {"success", Error(), ErrorKind::Other, 0, ""},
      {"words alone", Error("read hello", Error("missing challenge")), ErrorKind::Other, 0,
       "read hello: missing challenge"},
      {"timeout", Error("read", Error(ErrorKind::Timeout, "i/o timeout")), ErrorKind::Timeout, 0,
       "read: i/o timeout"},
      {"system call", Error("dial", Error("connect", systemError(ENOENT))), ErrorKind::System, ENOENT,
       "dial: connect: no such file or directory"},
      {"no memory from the system", Error("read", systemError(ENOMEM)), ErrorKind::OutOfMemory, ENOMEM,
       "read: cannot allocate memory"},
      {"refusal", Error("stop", Error(RequestError{"E1", "busy", true})), ErrorKind::Refused, 0,
       "stop: E1: busy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(c.error.systemErrno(), c.systemErrno);
    EXPECT_EQ(c.error.text(), c.text);
  }
}

TEST(ErrorTest, SystemErrorTextIsLowerCase) {
  EXPECT_EQ(systemErrorText(ENOENT), "no such file or directory");
  EXPECT_EQ(systemErrorText(ECONNREFUSED), "connection refused");
}

}  // namespace
}  // namespace runnerclient
