/*
 * Checks when a SpeakerMemory carries on and when it starts over, without an engine or a real
 * clock. Most cases start from a memory that has admitted one segment of stream "a" at time 100,
 * then admit one more request and compare the returned reason and each field. Times are plain
 * numbers passed in, so the idle limit can be tested right at its edge.
 */
#include "worker/engines/diarization/engine/speaker_memory.h"

#include <gtest/gtest.h>

namespace nuvaro::worker {
namespace {

// Random but fixed for the run, so the expected segment sets can name them.
const platform::UUID kFirst = platform::UUID::random();
const platform::UUID kSecond = platform::UUID::random();

SpeakerRequest request(const platform::UUID& segment, std::string stream, bool diarize) {
  return SpeakerRequest{segment, std::move(stream), diarize};
}

// A memory following stream "a" since time 100 with segment kFirst.
SpeakerMemory following() {
  // Starting from fresh, the first admission must report no reset; otherwise the cases built on it
  // would mean nothing.
  SpeakerMemory memory = SpeakerMemory::fresh(300);
  EXPECT_EQ(memory.admit(request(kFirst, "a", true), 100), std::nullopt);
  return memory;
}

TEST(SpeakerMemory, AFreshMemoryHasAnUpperCaseUUIDAndNothingElse) {
  const SpeakerMemory memory = SpeakerMemory::fresh(300);
  ASSERT_EQ(memory.id.size(), 36u);
  // Only a text already in the form that text() writes survives the round trip unchanged.
  EXPECT_EQ(platform::UUID::parse(memory.id)->text(), memory.id);
  EXPECT_EQ(memory.stream, std::nullopt);
  EXPECT_TRUE(memory.segments.empty());
  EXPECT_EQ(memory.lastAt, std::nullopt);
}

TEST(SpeakerMemory, FollowsTheFirstDiarizedStream) {
  const SpeakerMemory memory = following();
  EXPECT_EQ(memory.stream, "a");
  EXPECT_EQ(memory.segments, std::set<platform::UUID>{kFirst});
  EXPECT_EQ(memory.lastAt, 100);
}

// One request and the state expected after it; stream, segments and lastAt describe the memory
// after any reset.
struct Case {
  const char* name;
  SpeakerRequest request;
  platform::Date at;
  std::optional<ForgetReason> reason;
  bool newID;
  std::optional<std::string> stream;
  std::set<platform::UUID> segments;
  std::optional<platform::Date> lastAt;
};

TEST(SpeakerMemory, AdmitsRequestsAsItsEdgeTableSays) {
  // The last use is at 100, so 400 is exactly 300 s later and resets, while 399.9 carries on.
  // After a reset a diarizing request is recorded in the new memory, but a listening one leaves it
  // empty. At 500 idle, resent and new stream all apply, and idle is the one reported.
  const Case cases[] = {
      {"next segment", request(kSecond, "a", true), 110, std::nullopt, false, "a", {kFirst, kSecond}, 110},
      {"resent segment", request(kFirst, "a", true), 110, ForgetReason::resent, true, "a", {kFirst}, 110},
      {"other stream", request(kSecond, "b", true), 110, ForgetReason::newStream, true, "b", {kSecond}, 110},
      {"listening on its stream", request(kSecond, "a", false), 110, std::nullopt, false, "a", {kFirst}, 110},
      {"listening on another stream", request(kSecond, "b", false), 110, ForgetReason::newStream, true, std::nullopt, {},
       std::nullopt},
      {"exactly the idle limit", request(kSecond, "a", true), 400, ForgetReason::idle, true, "a", {kSecond}, 400},
      {"just below the idle limit", request(kSecond, "a", true), 399.9, std::nullopt, false, "a", {kFirst, kSecond},
       399.9},
      {"idle beats resent and new stream", request(kFirst, "b", true), 500, ForgetReason::idle, true, "b", {kFirst}, 500},
      {"idle listening", request(kSecond, "a", false), 400, ForgetReason::idle, true, std::nullopt, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Admitting changes the memory, so each case needs its own.
    SpeakerMemory memory = following();
    const std::string before = memory.id;
    EXPECT_EQ(memory.admit(c.request, c.at), c.reason);
    EXPECT_EQ(memory.id != before, c.newID);
    EXPECT_EQ(memory.stream, c.stream);
    EXPECT_EQ(memory.segments, c.segments);
    EXPECT_EQ(memory.lastAt, c.lastAt);
    EXPECT_EQ(memory.idleLimit, 300);
  }
}

TEST(SpeakerMemory, ListeningOnAFreshMemoryChangesNothing) {
  SpeakerMemory memory = SpeakerMemory::fresh(300);
  const std::string id = memory.id;
  // Listening refreshes a memory that follows a stream but never makes a fresh one start
  // following, so lastAt stays unset and idleness does not begin to count.
  EXPECT_EQ(memory.admit(request(kFirst, "a", false), 100), std::nullopt);
  EXPECT_EQ(memory.id, id);
  EXPECT_EQ(memory.stream, std::nullopt);
  EXPECT_EQ(memory.lastAt, std::nullopt);
}

TEST(SpeakerMemory, ForgetReasonsReadBackFromExactlyTheirTexts) {
  for (const auto& [reason, text] : kForgetReasonRawValues) {
    EXPECT_EQ(platform::caseForRawValue(kForgetReasonRawValues, text), reason);
  }
  // Matching is case-sensitive: a text that differs in one capital names no reason.
  EXPECT_EQ(platform::caseForRawValue(kForgetReasonRawValues, "Idle"), std::nullopt);
  EXPECT_EQ(platform::rawValue(kForgetReasonRawValues, ForgetReason::newStream), "newStream");
}

}  // namespace
}  // namespace nuvaro::worker
