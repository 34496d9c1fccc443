#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "runnerclient/json/internal/arena.h"
#include "runnerclient/internal/messages.h"
#include "support/writers.h"

namespace {

using namespace runnerclient;
using namespace runnerclient::detail;

std::string compact(const json::Document& doc) {
  std::string out;
  EXPECT_FALSE(json::write(doc.root(), json::wireStyle, out));
  return out;
}

TEST(Messages, ResponseKeysMatchByCaseFolding) {
  Response r;
  ASSERT_FALSE(decode(R"({"OK":true,"Request_ID":"r","protocol_ver\u017fion":3,"\u212aey":1,"error":{"CODE":"c","Retryable":true}})", r));
  EXPECT_TRUE(r.OK);
  EXPECT_EQ(r.RequestID, "r");
  EXPECT_EQ(r.ProtocolVersion, 3);
  ASSERT_TRUE(r.Error);
  EXPECT_EQ(r.Error->Code, "c");
  EXPECT_TRUE(r.Error->Retryable);
  // U+0130 and U+0131 do not fold to 'i'; U+212A (Kelvin) folds to 'k'.
  handshakeHello hello;
  ASSERT_FALSE(decode("{\"challenge\":\"a\",\"challenge\xc4\xb1\":\"b\",\"CHALLENGE\":\"c\"}", hello));
  EXPECT_EQ(hello.Challenge, "c");
}

TEST(Messages, NullAndEmptyReadAsZeroRecords) {
  for (const char* payload : {"null", " {} "}) {
    Response r;
    ASSERT_FALSE(decode(payload, r));
    EXPECT_FALSE(r.OK);
    EXPECT_FALSE(r.Error);
    EXPECT_TRUE(r.Result.root().isNull());
  }
  Response r;
  ASSERT_FALSE(decode(R"({"ok":true,"ok":null,"request_id":"x","request_id":null,"error":{"code":"c"},"error":null})", r));
  EXPECT_TRUE(r.OK);
  EXPECT_EQ(r.RequestID, "x");
  EXPECT_FALSE(r.Error);
}

TEST(Messages, WhitespaceMayStandBetweenAnyTokens) {
  Response r;
  ASSERT_FALSE(decode(" {\n \"ok\" : true ,\n\t\"request_id\" :\"r\", \"extra\": [ 1 , {} ] ,\r\n \"error\" : { \"code\" : \"c\" } } ", r));
  EXPECT_TRUE(r.OK);
  EXPECT_EQ(r.RequestID, "r");
  ASSERT_TRUE(r.Error);
  EXPECT_EQ(r.Error->Code, "c");
  handshakeHello hello;
  ASSERT_FALSE(decode("{\"a\":1,\n\"challenge\":\"x\"}", hello));
  EXPECT_EQ(hello.Challenge, "x");
}

TEST(Messages, RepeatedResultAndErrorMerge) {
  Response r;
  ASSERT_FALSE(decode(R"({"result":{"a":1,"b":{"x":1}},"result":{"b":{"y":2},"c":3},)"
                      R"("error":{"code":"c","message":"m"},"error":{"message":"n"},"ok":true,"ok":false})",
                      r));
  EXPECT_EQ(compact(r.Result), R"({"a":1,"b":{"y":2},"c":3})");
  ASSERT_TRUE(r.Error);
  EXPECT_EQ(r.Error->Code, "c");
  EXPECT_EQ(r.Error->Message, "n");
  EXPECT_FALSE(r.OK);
  ASSERT_FALSE(decode(R"({"result":{"a":1},"result":null,"result":{"b":2}})", r));
  EXPECT_EQ(compact(r.Result), R"({"b":2})");
  ASSERT_FALSE(decode(R"({"result":{"a":1},"result":{"z":1},"result":null,"result":{"b":2},"result":{"c":3}})", r));
  EXPECT_EQ(compact(r.Result), R"({"b":2,"c":3})");
  request q;
  ASSERT_FALSE(decode(R"({"params":{"a":1},"Params":{"b":2}})", q));
  EXPECT_EQ(compact(q.Params), R"({"a":1,"b":2})");
}

// Arrays are stored in place at sizes the validator counted for every array in
// the text; skipped values, records and earlier results must keep those sizes in step.
TEST(Messages, ArraysAfterSkippedContainersKeepTheirSizes) {
  Response r;
  ASSERT_FALSE(decode(R"({"extra":[[1,2],{},[],{"x":[3]}],"error":{"code":"c","more":[[4],[5,6]],"message":"m"},)"
                      R"("result":{"a":[1,[2,3],[],[[4]]],"b":[]},"skipped":[7,8,9],)"
                      R"("result":{"c":[{"d":[10,11,12]},[13]]},"ok":true})",
                      r));
  EXPECT_EQ(compact(r.Result), R"({"a":[1,[2,3],[],[[4]]],"b":[],"c":[{"d":[10,11,12]},[13]]})");
  ASSERT_TRUE(r.Error);
  EXPECT_EQ(r.Error->Message, "m");
  json::Document doc;
  ASSERT_FALSE(json::parse(R"([[],[[]],[1,[2,[3,[]]]],{"k":[4,5]}])", doc));
  std::string text;
  ASSERT_FALSE(json::write(doc.root(), json::wireStyle, text));
  EXPECT_EQ(text, R"([[],[[]],[1,[2,[3,[]]]],{"k":[4,5]}])");
}

// A runner that repeats `result` many times costs memory in proportion to what it sent.
TEST(Messages, ManyRepeatsMergeInBoundedMemory) {
  std::string payload = "{";
  for (int i = 0; i < 4000; ++i) payload += R"("result":{"k)" + std::to_string(i) + R"(":1},)";
  for (int i = 0; i < 100000; ++i) payload += R"("result":{},)";
  payload += R"("ok":true})";
  Response r;
  ASSERT_FALSE(decode(payload, r));
  EXPECT_EQ(r.Result.root().size(), 4000u);
  EXPECT_EQ(r.Result.root().find("k3999").number(), 1);
  EXPECT_LT(runnerclient::detail::bytesAllocated(r.Result), 4 * payload.size());
}

TEST(Messages, WrongKindsAndNumbersFail) {
  const std::pair<const char*, const char*> cases[] = {
      {"[]", "json: cannot unmarshal array into record Response"},
      {"\"x\"", "json: cannot unmarshal string into record Response"},
      {R"({"ok":"true"})", "json: cannot unmarshal string into boolean field ok of Response"},
      {R"({"ok":1,"request_id":2})", "json: cannot unmarshal number into boolean field ok of Response"},
      {R"({"request_id":false})", "json: cannot unmarshal bool into text field request_id of Response"},
      {R"({"result":[1]})", "json: cannot unmarshal array into object field result of Response"},
      {R"({"error":"x"})", "json: cannot unmarshal string into record field error of Response"},
      {R"({"error":{"code":{}}})", "json: cannot unmarshal object into text field code of ResponseError"},
      {R"({"protocol_version":1.0})", "json: cannot unmarshal number 1.0 into integer field protocol_version of Response"},
      {R"({"protocol_version":1e0})", "json: cannot unmarshal number 1e0 into integer field protocol_version of Response"},
      {R"({"protocol_version":9223372036854775808})",
       "json: cannot unmarshal number 9223372036854775808 into integer field protocol_version of Response"},
      {R"({"result":{"a":1e400}})", "json: cannot unmarshal number 1e400 into a double in field result of Response"},
      {R"({"ok":true} x)", "invalid character 'x' after top-level value"},
      {R"({"ok":true,})", "invalid character '}' looking for beginning of object key string"},
  };
  for (auto [payload, message] : cases) {
    Response r;
    EXPECT_EQ(decode(payload, r).text(), message) << payload;
  }
  handshakeHello hello;
  EXPECT_EQ(decode(R"({"protocol_version":1.0})", hello).text(),
            "json: cannot unmarshal number 1.0 into integer field protocol_version of handshakeHello");
  ASSERT_FALSE(decode(R"({"protocol_version":-9223372036854775808,"skipped":[{"a":"]"}]})", hello));
  EXPECT_EQ(hello.ProtocolVersion, INT64_MIN);
}

// Objects nested `depth` deep, the innermost empty.
std::string nestedObject(int depth) {
  std::string text;
  for (int i = 1; i < depth; ++i) text += R"({"a":)";
  return text + "{}" + std::string(depth - 1, '}');
}

// The tool sends params as deep as it parses JSON anywhere, one level below the envelope.
TEST(Messages, RequestParamsNestAsDeepAsAnyParsedValue) {
  const std::string deepest = nestedObject(10000);
  json::Document parsed;
  ASSERT_FALSE(json::parse(deepest, parsed));
  request r;
  EXPECT_FALSE(decode(R"({"method":"m","params":)" + deepest + "}", r));
  EXPECT_EQ(decode(R"({"method":"m","params":{"a":)" + deepest + "}}", r).text(),
            "invalid character '{' exceeded max depth");
  // Everything else keeps its limit: the envelope counts as a level of the whole.
  Response response;
  EXPECT_EQ(decode(R"({"result":)" + deepest + "}", response).text(), "invalid character '{' exceeded max depth");
}

TEST(Messages, ResultNumbersAreDoubles) {
  Response r;
  ASSERT_FALSE(decode(R"({"result":{"n":9007199254740993}})", r));
  EXPECT_EQ(r.Result.root().find("n").number(), 9007199254740992.0);
}

TEST(Messages, EncodersFollowRecordOrderAndOmissions) {
  request q{protocolVersion, "tessarine-1750000000000000000", "ping", {}};
  std::string out;
  ASSERT_FALSE(encode(q, out));
  EXPECT_EQ(out, R"({"protocol_version":1,"request_id":"tessarine-1750000000000000000","method":"ping"})");
  ASSERT_FALSE(json::parse("{}", q.Params));
  out.clear();
  ASSERT_FALSE(encode(q, out));
  EXPECT_EQ(out.find("params"), std::string::npos);
  q.Params = json::Document::stringObject({{"b", "<&>"}, {"a", "x"}, {"B", "y"}});
  out.clear();
  ASSERT_FALSE(encode(q, out));
  EXPECT_EQ(out, R"({"protocol_version":1,"request_id":"tessarine-1750000000000000000","method":"ping",)"
                 R"("params":{"B":"y","a":"x","b":"\u003c\u0026\u003e"}})");

  handshakeAck ack{"\x41", "tessarine/0.1.0", protocolVersion};
  out.clear();
  ASSERT_FALSE(encode(ack, out));
  EXPECT_EQ(out, R"({"challenge_response":"A","client_version":"tessarine/0.1.0","protocol_version":1})");
  handshakeAck back;
  ASSERT_FALSE(decode(out, back));
  EXPECT_EQ(back.ChallengeResponse, "A");
}

// One record written, then read back and written again.
struct WireCase {
  std::string name;
  std::string written;
  std::string rewritten;
  std::string expected;
};

template <typename Record>
WireCase wireCase(std::string name, const Record& record, std::string expected) {
  WireCase c{std::move(name), {}, {}, std::move(expected)};
  Record back;
  if (Error e = encode(record, c.written)) {
    c.written = "failed: " + e.text();
  } else if (Error e = decode(c.written, back)) {
    c.rewritten = "failed: " + e.text();
  } else if (Error e = encode(back, c.rewritten)) {
    c.rewritten = "failed: " + e.text();
  }
  return c;
}

json::Document parsed(std::string_view text) {
  json::Document doc;
  EXPECT_FALSE(json::parse(text, doc));
  return doc;
}

// Each record zero and filled: texts, integers and ok always go out, the rest only
// when they hold something, and what goes out reads back to the same bytes.
TEST(Messages, EveryRecordRoundTripsInKeyOrder) {
  const WireCase cases[] = {
      wireCase("hello, zero", handshakeHello{}, R"({"challenge":"","protocol_version":0})"),
      wireCase("hello", handshakeHello{"c<", 7}, R"({"challenge":"c\u003c","protocol_version":7})"),
      wireCase("ack, zero", handshakeAck{}, R"({"challenge_response":"","client_version":"","protocol_version":0})"),
      wireCase("ack", handshakeAck{"c", "v", -1}, R"({"challenge_response":"c","client_version":"v","protocol_version":-1})"),
      wireCase("request, zero", request{}, R"({"protocol_version":0,"request_id":"","method":""})"),
      wireCase("request, empty params", request{1, "r", "m", parsed("{}")}, R"({"protocol_version":1,"request_id":"r","method":"m"})"),
      wireCase("request", request{1, "r", "m", parsed(R"({"b":[1e3,null],"a":{}})")},
               R"({"protocol_version":1,"request_id":"r","method":"m","params":{"a":{},"b":[1000,null]}})"),
      wireCase("response, zero", Response{}, R"({"protocol_version":0,"request_id":"","ok":false})"),
      wireCase("response, empty result and error", Response{0, "", false, parsed("{}"), ResponseError{}},
               R"({"protocol_version":0,"request_id":"","ok":false,"error":{"code":"","message":""}})"),
      wireCase("response, not retryable", Response{1, "r", false, {}, ResponseError{"c", "m", false}},
               R"({"protocol_version":1,"request_id":"r","ok":false,"error":{"code":"c","message":"m"}})"),
      wireCase("response", Response{1, "r", true, parsed(R"({"n":0.5})"), ResponseError{"c", "m", true}},
               R"({"protocol_version":1,"request_id":"r","ok":true,"result":{"n":0.5},)"
               R"("error":{"code":"c","message":"m","retryable":true}})"),
  };
  for (const WireCase& c : cases) {
    EXPECT_EQ(c.written, c.expected) << c.name;
    EXPECT_EQ(c.rewritten, c.expected) << c.name;
  }
}

TEST(Messages, ResponseIsWrittenInBothStyles) {
  Response r;
  ASSERT_FALSE(decode(R"({"ok":false,"result":{},"error":{"code":"c","message":"m<"},"extra":1})", r));
  std::string compactText, indented;
  ASSERT_FALSE(encode(r, compactText));
  EXPECT_EQ(compactText, R"({"protocol_version":0,"request_id":"","ok":false,"error":{"code":"c","message":"m\u003c"}})");
  r.Error->Retryable = true;
  ASSERT_FALSE(json::parse(R"({"z":[1,{}],"a":{}})", r.Result));
  ASSERT_FALSE(writeResponse(r, {true, false}, indented));
  EXPECT_EQ(indented,
            "{\n  \"protocol_version\": 0,\n  \"request_id\": \"\",\n  \"ok\": false,\n  \"result\": {\n"
            "    \"a\": {},\n    \"z\": [\n      1,\n      {}\n    ]\n  },\n  \"error\": {\n    \"code\": \"c\",\n"
            "    \"message\": \"m<\",\n    \"retryable\": true\n  }\n}");
}

// The envelope around a result of several MiB goes out in pieces as the string form
// writes it; after a failed piece nothing more goes out.
TEST(Messages, ResponseStreamsInPieces) {
  Response r;
  r.RequestID = "r1";
  r.OK = true;
  r.Error = ResponseError{"c", "m", true};
  ASSERT_FALSE(json::parse(R"({"blob":")" + std::string(3 << 20, 'x') + R"(","list":[1,"<",{}]})", r.Result));
  for (json::Style style : {json::Style{true, false}, json::wireStyle}) {
    std::string whole;
    ASSERT_FALSE(writeResponse(r, style, whole));
    testing_support::StringWriter pieces;
    ASSERT_FALSE(writeResponse(r, style, pieces, "\n"));
    EXPECT_GT(pieces.writes(), 1);
    EXPECT_EQ(pieces.text(), whole + "\n");
  }
  testing_support::FailingWriter failing;
  EXPECT_EQ(writeResponse(r, json::wireStyle, failing, "\n").text(), "write stdout: no space left on device");
  EXPECT_EQ(failing.writes(), 1);
}

// A private copy of `text`, as a received frame is handed to decode.
std::shared_ptr<char> ownedCopy(std::string_view text) {
  std::shared_ptr<char> copy(new char[text.size()], std::default_delete<char[]>());
  std::memcpy(copy.get(), text.data(), text.size());
  return copy;
}

// What a decoded response holds, in one text, read after the payload's last outside
// owner is gone.
std::string everything(const Response& r) {
  std::string out;
  EXPECT_FALSE(writeResponse(r, json::wireStyle, out));
  return out;
}

// Decoding a payload it owns, the reader rewrites strings in place over their quotes,
// copying those that are long or grew when invalid UTF-8 was repaired; escapes,
// invalid UTF-8, merges and failures must come out as from a borrowed payload.
TEST(Messages, OwnedPayloadsDecodeAsBorrowedOnes) {
  // Around where the length prefix grows to two bytes, and where strings are copied.
  const std::string sizes[] = {std::string(127, 'a'),   std::string(128, 'b'),   std::string(16381, 'c'),
                               std::string(16382, 'd'), std::string(16384, 'e'), std::string(20000, 'f')};
  std::vector<std::string> payloads = {
      R"({"ok":true,"request_id":"r","result":{"s":"","t":"x","u":["a","bc",""],"v":{"w":"y"}}})",
      R"({"result":{"esc":"a\"b\\c\/d\b\f\n\r\t\u00e9\ud83d\ude00\ud800x","raw":"\u003c&>"}})",
      "{\"result\":{\"bad\":\"\xff\xc0\x80 \xe2\x82\",\"ok\":\"\xc3\xa9\"}}",
      R"({"result":{"a":"1","b":{"x":"2"}},"result":{"b":{"y":"3"},"c":"4"},"error":{"code":"c","message":"m"}})",
      R"({"result":{"a":"1"},"result":null,"result":{"b":"2"},"result":{"c":"3"}})",
      R"({"result":{"a":"kept"},"result":{"b":1e400}})",
      R"({"result":{"a":"kept"},"ok":"true"})",
      R"({"result":{"a":"kept"},"ok":true} x)",
  };
  for (const std::string& s : sizes) {
    payloads.push_back(R"({"result":{"plain":")" + s + R"(","list":[")" + s + R"(","z"]}})");
    payloads.push_back(R"({"result":{"escaped":")" + s + R"(\n\u0041","k)" + s + R"(":"v"}})");
  }
  for (const std::string& payload : payloads) {
    SCOPED_TRACE(payload.substr(0, 80));
    Response borrowed, owned;
    Error fromView = decode(payload, borrowed);
    std::shared_ptr<char> text = ownedCopy(payload);
    Error fromOwned = decode(text, payload.size(), owned);
    text.reset();
    EXPECT_EQ(fromOwned.text(), fromView.text());
    EXPECT_EQ(everything(owned), everything(borrowed));
  }
}

// Strings left in a payload live as long as any document built from it, however the
// document or its response is moved, and whatever else is decoded into it later.
TEST(Messages, ResultsKeepTheirPayloadAlive) {
  const std::string first = R"({"result":{"a":"from the first","list":["x","y"]}})";
  const std::string second = R"({"result":{"b":"from the second"},"ok":true})";
  const std::string merged = R"({"a":"from the first","b":"from the second","list":["x","y"]})";

  // Moved out of the response, and the response moved away and destroyed.
  {
    Response r;
    ASSERT_FALSE(decode(ownedCopy(first), first.size(), r));
    Response moved = std::move(r);
    json::Document result = std::move(moved.Result);
    moved = Response();
    EXPECT_EQ(compact(result), R"({"a":"from the first","list":["x","y"]})");
  }
  // A second payload decoded into the same response merges with the first's result.
  {
    Response r;
    ASSERT_FALSE(decode(ownedCopy(first), first.size(), r));
    ASSERT_FALSE(decode(ownedCopy(second), second.size(), r));
    EXPECT_EQ(compact(r.Result), merged);
    json::Document copy;
    copy.setRoot(copy.copy(r.Result.root()));
    r = Response();
    EXPECT_EQ(compact(copy), merged);
  }
  // A result replaced by null and then read again still holds the payload.
  {
    const std::string replaced = R"({"result":{"a":"gone"},"result":null,"result":{"b":"here"}})";
    Response r;
    ASSERT_FALSE(decode(ownedCopy(replaced), replaced.size(), r));
    EXPECT_EQ(compact(r.Result), R"({"b":"here"})");
  }
  // Params of a request, the other record with a document.
  {
    const std::string payload = R"({"method":"m","params":{"id":"api"},"Params":{"reason":"manual"}})";
    request q;
    ASSERT_FALSE(decode(ownedCopy(payload), payload.size(), q));
    request moved = std::move(q);
    EXPECT_EQ(compact(moved.Params), R"({"id":"api","reason":"manual"})");
  }
}

}  // namespace
