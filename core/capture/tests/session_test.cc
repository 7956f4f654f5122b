/*
 * Checks how a session resolves speaker keys into labels, counts and merge choices, and how its
 * edits produce changed copies. A key first goes through the merge map, then the names map, and
 * falls back to a default label built from the key itself. Segments without a key enter the same
 * path through their role. The edit methods are const and return a new session, so the tests
 * compare the result with an untouched original.
 */
#include "core/capture/session.h"

#include <gtest/gtest.h>

namespace nuvaro::core {
namespace {

// The fixed id matters for the edit tests: whole sessions are compared there, so two built from
// equal maps have to be equal.
Session session(SpeakerKeySet keys, SpeakerMergeMap merges = {}, SpeakerNameMap names = {}) {
  Session s;
  s.id = "session-1";
  s.speakerKeys = std::move(keys);
  s.mergedSpeakerKeys = std::move(merges);
  s.speakerNames = std::move(names);
  return s;
}

// Leaves the last field empty, whereas the voice entry in the renaming test carries "seg-9" there.
// Comparing with this value therefore also checks that field.
SpeakerNameShown userName(std::string name) { return {std::move(name), SpeakerNameShown::Source::user, std::nullopt}; }

TEST(SessionRawValues, SourcesAndStates) {
  for (auto source : {SpeakerNameShown::Source::user, SpeakerNameShown::Source::introduction,
                      SpeakerNameShown::Source::reference, SpeakerNameShown::Source::voice}) {
    EXPECT_EQ(speakerNameSourceFromRawValue(rawValue(source)), source);
  }
  EXPECT_EQ(rememberedVoiceStateFromRawValue("declined"), RememberedVoiceMark::State::declined);
  // Raw texts match by exact case, and an unknown one gives an empty optional instead of a default
  // state.
  EXPECT_FALSE(rememberedVoiceStateFromRawValue("Ask"));
  EXPECT_FALSE(speakerNameSourceFromRawValue("User"));
}

TEST(SessionLabels, MergedKeysShowTheTargetsName) {
  const Session s = session({"self", "remote-1", "remote-2"}, {{"remote-2", "remote-1"}}, {{"remote-1", userName("ゲスト")}});
  EXPECT_EQ(s.speakerLabel("remote-2"), "ゲスト");
  EXPECT_EQ(s.speakerLabel("remote-1"), "ゲスト");
  // A name given by the user stays as typed in English; default labels are what gets translated.
  EXPECT_EQ(s.localizedSpeakerLabel("remote-2", NuvaroLanguage::en), "ゲスト");
}

TEST(SessionLabels, OwnEntryOfAMergedKeyIsNeverShown) {
  const Session s = session({"remote-1", "remote-2"}, {{"remote-2", "remote-1"}}, {{"remote-2", userName("佐藤")}});
  // The lookup goes to remote-1, which has no name, so the result is the default label for number
  // 1. The entry under remote-2 stays in the map unused.
  EXPECT_EQ(s.speakerLabel("remote-2"), "相手A");
}

TEST(SessionLabels, MergeMapIsAppliedOnceForTheNameAndOnceMoreForTheDefault) {
  const Session s = session({"remote-1", "remote-2", "remote-3"}, {{"remote-3", "remote-2"}, {"remote-2", "remote-1"}});
  EXPECT_EQ(s.canonicalSpeakerKey("remote-3"), "remote-2");
  // The name lookup stops at remote-2, which has no entry. The default label then maps remote-2 on
  // to remote-1, giving A; with a single hop it would be B.
  EXPECT_EQ(s.speakerLabel("remote-3"), "相手A");
  EXPECT_EQ(s.canonicalSpeakerKey("self"), "self");
}

TEST(SessionLabels, SegmentsWithoutKeysUseTheirRole) {
  const Session s = session({"self", "remote"});
  Segment segment;
  // No key is set, so unknown falls back to the key "remote". The session has no numbered
  // speakers, hence the label without the suffix.
  segment.speakerRole = SpeakerRole::unknown;
  EXPECT_EQ(s.segmentSpeakerLabel(segment), "相手");
  segment.speakerRole = SpeakerRole::user;
  EXPECT_EQ(s.segmentSpeakerLabel(segment), "自分");
  EXPECT_EQ(s.localizedSegmentSpeakerLabel(segment, NuvaroLanguage::en), "Me");
}

TEST(SessionLabels, RemoteWithNumberedKeys) {
  EXPECT_EQ(session({"self", "remote"}).speakerLabel("remote"), "相手");
  EXPECT_EQ(session({"remote", "remote-1"}).speakerLabel("remote"), "相手（話者不明）");
  // Keys only in the maps do not count as numbered speakers.
  EXPECT_FALSE(session({"remote"}, {{"remote-1", "remote"}}).hasNumberedRemoteSpeakers());
}

TEST(SessionSpeakerCount, Cases) {
  // Four keys make two people: remote-2 folds into remote-1, and plain "remote" adds nobody once a
  // numbered speaker exists.
  EXPECT_EQ(session({"self", "remote", "remote-1", "remote-2"}, {{"remote-2", "remote-1"}}).speakerCount(), 2);
  EXPECT_EQ(session({"self", "remote"}).speakerCount(), 2);
  // Without keys the roles decide: remote and unknown together stand for one other party, and user
  // adds one.
  const struct {
    std::set<SpeakerRole> roles;
    std::int64_t count;
  } cases[] = {
      {{SpeakerRole::remote, SpeakerRole::unknown}, 1},
      {{SpeakerRole::user, SpeakerRole::unknown}, 2},
      {{SpeakerRole::user}, 1},
      {{}, 0},
  };
  for (const auto& c : cases) {
    Session s = session({});
    s.speakerRoles = c.roles;
    EXPECT_EQ(s.speakerCount(), c.count);
  }
}

TEST(SessionMerges, KeysMergedIntoSortByNumber) {
  const Session s = session({}, {{"remote-5", "remote-1"}, {"remote", "remote-1"}, {"remote-2", "remote-1"}, {"remote-3", "remote-4"}});
  EXPECT_EQ(s.keysMergedInto("remote-1"), (std::vector<std::string>{"remote", "remote-2", "remote-5"}));
  EXPECT_TRUE(s.keysMergedInto("remote-2").empty());
}

TEST(SessionMerges, Targets) {
  const Session s = session({"self", "remote-1", "remote-2", "remote-3", "remote-4"}, {{"remote-3", "remote-2"}},
                            {{"remote-4", userName("田中")}});
  // The named remote-4 comes before the unnamed remote-2 despite its higher number. The key
  // itself, "self" and the already merged remote-3 are left out.
  EXPECT_EQ(s.mergeTargets("remote-1"), (std::vector<std::string>{"remote-4", "remote-2"}));
  EXPECT_TRUE(s.mergeTargets("remote-3").empty());  // merged itself
  EXPECT_TRUE(s.mergeTargets("remote-2").empty());  // another key was merged into it
  const Session plain = session({"remote", "room", "remote-0", "remote-x", "remote-1", "remote-2"});
  for (std::string_view key : {"remote-0", "remote-", "remote-x", "room", "remote"}) {
    EXPECT_TRUE(plain.mergeTargets(key).empty()) << key;
  }
  // Malformed or unnumbered keys are not offered as targets either, which leaves remote-2 alone.
  EXPECT_EQ(plain.mergeTargets("remote-1"), (std::vector<std::string>{"remote-2"}));
}

TEST(SessionEdits, RenamingTrimsAndRemoves) {
  const Session original = session({"remote-1"}, {}, {{"remote-1", {"山田", SpeakerNameShown::Source::voice, "seg-9"}}});
  const Session renamed = original.renamingSpeaker("remote-1", std::string("  鈴木\n"));
  // Renaming replaces the whole entry: the source turns from voice to user and the link to "seg-9"
  // is dropped.
  EXPECT_EQ(renamed.speakerNames.at("remote-1"), userName("鈴木"));
  EXPECT_EQ(original.speakerNames.at("remote-1").name, "山田");
  // A name that is empty after trimming removes the entry, just as nullopt does, so the default
  // label shows again.
  EXPECT_FALSE(original.renamingSpeaker("remote-1", std::string("   ")).speakerNames.contains("remote-1"));
  EXPECT_FALSE(original.renamingSpeaker("remote-1", std::nullopt).speakerNames.contains("remote-1"));
  const struct {
    std::string given;
    std::string stored;
  } trims[] = {
      {"\u3000佐藤\u2029", "佐藤"},
      {"\r\n佐藤\u0085\u00A0", "佐藤"},
      {"\t佐藤\t", "\t佐藤\t"},  // TAB is a control character, not white space here
  };
  for (const auto& c : trims) {
    EXPECT_EQ(original.renamingSpeaker("remote-1", c.given).speakerNames.at("remote-1").name, c.stored) << c.given;
  }
}

TEST(SessionEdits, MergingAndUnmerging) {
  const Session original = session({"remote-1", "remote-2"});
  const Session merged = original.mergingSpeaker("remote-2", std::string("remote-1"));
  EXPECT_EQ(merged.mergedSpeakerKeys, (SpeakerMergeMap{{"remote-2", "remote-1"}}));
  EXPECT_TRUE(original.mergedSpeakerKeys.empty());
  // Passing nullopt erases the entry, and the session equals the one before the merge. For a key
  // that was never merged it changes nothing.
  EXPECT_EQ(merged.mergingSpeaker("remote-2", std::nullopt), original);
  EXPECT_EQ(original.mergingSpeaker("remote-9", std::nullopt), original);
  EXPECT_EQ(merged.mergingSpeaker("remote-1", std::string("remote-1")).mergedSpeakerKeys.size(), 2u);
  EXPECT_EQ(merged.withoutSpeakerMerges(), original);
}

TEST(SessionDecision, CaseAndIdMakeEquality) {
  EXPECT_EQ(SessionDecision::startNew("a"), SessionDecision::startNew("a"));
  EXPECT_NE(SessionDecision::startNew("a"), SessionDecision::continueCurrent("a"));
  EXPECT_NE(SessionDecision::startNew("a"), SessionDecision::startNew("b"));
}

}  // namespace
}  // namespace nuvaro::core
