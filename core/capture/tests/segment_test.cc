/*
 * The stored spellings of the segment enums and the equality of segments and applications are
 * checked. Texts are read strictly, both directly and through JSON, where failures come back as
 * error kinds. Equality is compared field by field, with the usual floating-point rule for NaN.
 */
#include "core/capture/segment.h"

#include <cmath>
#include <unordered_set>

#include <gtest/gtest.h>

namespace nuvaro::core {
namespace {

TEST(SegmentRawValues, ExactTextsOnly) {
  // The enumerator and its stored text differ: `user` is written "self", and the text "user" is
  // rejected below.
  EXPECT_EQ(rawValue(SpeakerRole::user), "self");
  EXPECT_EQ(speakerRoleFromRawValue("self"), SpeakerRole::user);
  EXPECT_EQ(speakerRoleFromRawValue("remote"), SpeakerRole::remote);
  EXPECT_EQ(speakerRoleFromRawValue("unknown"), SpeakerRole::unknown);
  EXPECT_EQ(audioSourceFromRawValue("mic"), AudioSource::mic);
  EXPECT_EQ(audioSourceFromRawValue("system"), AudioSource::system);
  // No trimming and no case folding, so a near miss is an absent value and not a guess.
  for (std::string_view text : {"user", "Remote", "", " self"}) EXPECT_FALSE(speakerRoleFromRawValue(text)) << text;
  for (std::string_view text : {"mic ", "Mic", "microphone"}) EXPECT_FALSE(audioSourceFromRawValue(text)) << text;
}

TEST(SegmentRawValues, JsonIsTheRawTextAndUnknownTextsAreErrors) {
  EXPECT_EQ(toJson(SpeakerRole::user), nlohmann::json("self"));
  EXPECT_EQ(speakerRoleFromJson(nlohmann::json("unknown")), SpeakerRole::unknown);
  // A string outside the known texts and a value that is no string are told apart, so callers can
  // tell an unfamiliar spelling from malformed data.
  EXPECT_EQ(audioSourceFromJson(nlohmann::json("microphone")).error().kind, platform::JsonErrorKind::unknownValue);
  EXPECT_EQ(audioSourceFromJson(nlohmann::json(1)).error().kind, platform::JsonErrorKind::wrongType);
}

Segment segment() {
  return Segment{"s1", 10, 12, AudioSource::mic, SpeakerRole::remote, "こんにちは", AppIdentity{"com.example.app", "App"},
                 std::nullopt, "remote-1", std::nullopt, std::nullopt};
}

TEST(SegmentEquality, OptionalAndNaNConfidences) {
  Segment a = segment();
  Segment b = segment();
  EXPECT_EQ(a, b);
  b.speakerConfidence = 0.0;
  EXPECT_NE(a, b);  // absent against 0.0
  a.speakerConfidence = std::nan("");
  b.speakerConfidence = std::nan("");
  EXPECT_NE(a, b);
  // Code that looks for changes by comparing segments will see a NaN confidence as changed each
  // time.
  EXPECT_NE(a, a);  // NaN equals nothing, itself included
}

TEST(AppIdentity, NameIsPartOfTheIdentity) {
  const AppIdentity first{"com.example.app", "App"};
  const AppIdentity second{"com.example.app", "App Beta"};
  EXPECT_NE(first, second);
  // `first` goes in twice and is stored once, which needs equal values to have equal hashes; the
  // differing name keeps `second` apart.
  const std::unordered_set<AppIdentity> apps{first, second, first};
  EXPECT_EQ(apps.size(), 2u);
}

}  // namespace
}  // namespace nuvaro::core
