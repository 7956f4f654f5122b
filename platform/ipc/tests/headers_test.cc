/*
 * Encodes calls, replies and the hello into frames, decodes them again and compares the result
 * with the input. A frame has a JSON header and a raw payload. Hand-written frames then check that
 * decoding against an interface fails with the expected error.
 */
#include "platform/ipc/headers.h"

#include <gtest/gtest.h>

namespace nuvaro::platform::ipc {
namespace {

// The flag marks a method that expects a reply: a ping: call without a sequence number is refused
// below, and so is a feed:pcm: call that has one.
const Interface kInterface{{
    {"ping:", {}, true},
    {"feed:pcm:", {ArgumentKind::text, ArgumentKind::data}, false},
    {"use:reply:", {ArgumentKind::optionalData}, true},
}};

TEST(HeadersTest, CallsRoundTripWithRawDataArguments) {
  // The length 3 is explicit because the string starts with a NUL byte, which would otherwise end
  // it at once. The payload must hold the same three bytes, unescaped.
  const Call call{{"feed:pcm:", {Argument::text("preview-1"), Argument::data(std::string("\x00\xff{", 3))}}, std::nullopt};
  const auto frame = encodeCall(call);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->payload, std::string("\x00\xff{", 3));
  EXPECT_EQ(decodeCall(*frame, kInterface), call);
  const Call absent{{"use:reply:", {Argument::absent()}}, 7};
  EXPECT_EQ(decodeCall(*encodeCall(absent), kInterface), absent);
}

TEST(HeadersTest, RepliesAndHelloRoundTrip) {
  const ReplyFrame reply{9, {std::string("\x01\x02", 2), "text"}};
  // A reply decodes with no interface given.
  const auto decoded = decodeFrame(*encodeReply(reply), nullptr);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(std::get<ReplyFrame>(*decoded), reply);
  EXPECT_EQ(decodeHello(encodeHello(Hello{true})), Hello{true});
  EXPECT_FALSE(decodeHello(Frame{R"({"call":"ping:","seq":1,"args":[]})", ""}));
}

TEST(HeadersTest, WhatTheInterfaceDoesNotDeclareIsRefused) {
  // The number under data is a count of payload bytes, and the counts must use up the payload
  // exactly: 2 with payload x asks for too much, 1 with xy leaves a byte.
  const std::vector<std::pair<Frame, HeaderError>> cases{
      {{R"({"call":"other:","seq":1,"args":[]})", ""}, HeaderError::unknownMethod},
      {{R"({"call":"ping:","args":[]})", ""}, HeaderError::wrongArguments},                      // replying, no sequence
      {{R"({"call":"feed:pcm:","seq":2,"args":[{"text":"a"},{"data":0}]})", ""}, HeaderError::wrongArguments},
      {{R"({"call":"feed:pcm:","args":[{"data":1},{"data":0}]})", "x"}, HeaderError::wrongArguments},
      {{R"({"call":"feed:pcm:","args":[{"text":"a"},null]})", ""}, HeaderError::wrongArguments},
      {{R"({"call":"feed:pcm:","args":[{"text":"a"}]})", ""}, HeaderError::wrongArguments},
      {{R"({"call":"feed:pcm:","args":[{"text":"a"},{"data":2}]})", "x"}, HeaderError::malformed},  // past the payload
      {{R"({"call":"feed:pcm:","args":[{"text":"a"},{"data":1}]})", "xy"}, HeaderError::malformed},  // bytes left over
      {{R"({"call":"feed:pcm:","args":[{"text":"a"},{"data":-1}]})", ""}, HeaderError::malformed},
      {{R"({"call":"feed:pcm:","args":[{"text":1},{"data":0}]})", ""}, HeaderError::malformed},
      {{"{\"call\":\"feed:pcm:\",\"args\":[{\"text\":\"\xff\"},{\"data\":0}]}", ""}, HeaderError::malformed},
      {{R"({"call":"ping:","seq":1,"args":[]} x)", ""}, HeaderError::malformed},
      {{R"([1])", ""}, HeaderError::malformed},
      {{R"({"hello":{"exports":true}})", ""}, HeaderError::malformed},
      {{R"({"reply":1,"data":3})", "ab"}, HeaderError::malformed},
      {{R"({"reply":1})", "ab"}, HeaderError::malformed},
      {{R"({"reply":"1"})", ""}, HeaderError::malformed},
  };
  for (const auto& [frame, error] : cases) {
    const auto decoded = decodeFrame(frame, &kInterface);
    ASSERT_FALSE(decoded) << frame.header;
    EXPECT_EQ(decoded.error(), error) << frame.header;
  }
}

TEST(HeadersTest, TextsThatAreNotUtf8AreNotSent) {
  // The byte ff occurs nowhere in UTF-8, and c3 opens a two-byte sequence that is cut short here.
  EXPECT_FALSE(encodeCall(Call{{"ping:", {Argument::text("\xff")}}, 1}));
  EXPECT_FALSE(encodeReply(ReplyFrame{1, {std::nullopt, "\xc3"}}));
}

}  // namespace
}  // namespace nuvaro::platform::ipc
