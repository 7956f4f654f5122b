/*
 * Checks the writes to a session's speaker rows: merging one remote voice into another, undoing
 * that, and attaching, declining or forgetting a remembered voice. SetUp gives session s a small
 * cast of speakers, the tests call the write functions and compare one-line summaries of the rows.
 * Merges stay one level deep, and a remembered voice yields to names from the user or the
 * conversation. A refusal by the user outlasts later matches, and the tests call the writes in
 * sequence to show it.
 */
#include "store/writer/speaker_writes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/writer/tests/job_queue_fixture.h"

namespace nuvaro::store {
namespace {

class SpeakerWritesTest : public testing::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    addSession("s", 0, 10);
    addSession("other", 20, 30);
    // Three numbered remote voices, one segment of the user without a speaker id, and one from the
    // room with the key 'room'. Session other stays without segments until a test adds one.
    exec("INSERT INTO transcript_segments (id, session_id, started_at, ended_at, source, speaker_role, speaker_id, text) "
         "VALUES ('a', 's', 0, 1, 'system', 'remote', 'remote-1', 'x'), ('b', 's', 1, 2, 'system', 'remote', 'remote-2', "
         "'x'), ('c', 's', 2, 3, 'system', 'remote', 'remote-3', 'x'), ('d', 's', 3, 4, 'mic', 'self', NULL, 'x'), "
         "('e', 's', 4, 5, 'room', 'remote', 'room', 'x')");
  }
  bool merged(const std::string& key, const std::string& target) {
    return mergeSpeaker(store(), key, "s", target).has_value();
  }
  // "key>merged_into" of every speaker row of session `s` with a merge.
  std::vector<std::string> merges() {
    return texts("SELECT speaker_key || '>' || merged_into FROM session_speakers WHERE session_id = 's' AND "
                 "merged_into IS NOT NULL ORDER BY speaker_key");
  }
  // "auto_name|auto_source|voice|state|user_name" of one speaker of session `session`.
  std::string speaker(const std::string& key, const std::string& session = "s") {
    // Each column has its own coalesce because a single NULL would turn the whole line into NULL.
    // A row with nothing set reads "-|-|-|-|-", which differs from "(none)" for no row at all.
    auto rows = texts("SELECT coalesce(auto_name, '-') || '|' || coalesce(auto_source, '-') || '|' || "
                      "coalesce(remembered_voice_id, '-') || '|' || coalesce(remembered_voice_state, '-') || '|' || "
                      "coalesce(user_name, '-') FROM session_speakers WHERE session_id = '" +
                      session + "' AND speaker_key = '" + key + "'");
    return rows.empty() ? "(none)" : rows[0];
  }
  // ASSERT returns from the function it stands in, so a failure here marks the test as failed but
  // does not stop its body.
  void ok(std::expected<void, platform::SqlError> done) { ASSERT_TRUE(done.has_value()); }
};

TEST_F(SpeakerWritesTest, MergeRefusesBadKeysAndChains) {
  struct Case {
    std::string key, target;
  };
  // In order: a voice into itself, the user as the source, the room as the target, then keys that
  // no segment of the session has, first as source, then as target, then as source again.
  for (const Case& refused : std::vector<Case>{{"remote-2", "remote-2"},
                                               {"self", "remote-1"},
                                               {"remote-1", "room"},
                                               {"remote-0", "remote-1"},
                                               {"remote-1", "remote-9"},
                                               {"remote-9", "remote-1"}}) {
    auto result = mergeSpeaker(store(), refused.key, "s", refused.target);
    ASSERT_FALSE(result.has_value()) << refused.key << " into " << refused.target;
    EXPECT_EQ(result.error().kind, SpeakerMergeErrorKind::refused);
  }
  // A refused merge must not leave a speaker row behind, not even an empty one.
  EXPECT_EQ(count("SELECT COUNT(*) FROM session_speakers"), 0);

  ASSERT_TRUE(merged("remote-2", "remote-1"));
  EXPECT_EQ(merges(), (std::vector<std::string>{"remote-2>remote-1"}));
  // Both refusals keep merges flat. Taking remote-1 into remote-3 would give remote-2 > remote-1 >
  // remote-3, and a reader following merged_into once would stop halfway.
  EXPECT_FALSE(merged("remote-1", "remote-3"));  // something is merged into remote-1
  EXPECT_FALSE(merged("remote-3", "remote-2"));  // remote-2 is merged itself
  EXPECT_FALSE(mergeSpeaker(store(), "remote-2", "other", "remote-1").has_value());  // not in that session
  ASSERT_TRUE(merged("remote-2", "remote-3"));   // moved
  EXPECT_EQ(merges(), (std::vector<std::string>{"remote-2>remote-3"}));
}

// remote-3 loses its last segment but is still the target of remote-4, and that is enough for it
// to take in remote-1 as well. A key with neither, like remote-9 in the test above, is refused.
TEST_F(SpeakerWritesTest, AMergeTargetNeedsNoSegmentOfItsOwn) {
  exec("UPDATE transcript_segments SET speaker_id = 'remote-2' WHERE id = 'c'");  // remote-3 no longer speaks
  exec("INSERT INTO session_speakers (session_id, speaker_key, merged_into) VALUES ('s', 'remote-4', 'remote-3')");
  ASSERT_TRUE(merged("remote-1", "remote-3"));
  ok(unmergeSpeaker(store(), "remote-1", "s"));
  ok(unmergeSpeaker(store(), "remote-2", "s"));  // never merged: nothing changes
  // Undoing remote-1 leaves the other merge into the same target alone.
  EXPECT_EQ(merges(), (std::vector<std::string>{"remote-4>remote-3"}));
}

// Follows three speakers: remote-1 named by the user, remote-2 named in the conversation, and
// remote-3 with no row yet. The first two must come through a match unchanged, without even a
// voice id recorded.
TEST_F(SpeakerWritesTest, RememberedVoicesGiveWayToNamesFromTheUserAndTheConversation) {
  exec("INSERT INTO session_speakers (session_id, speaker_key, user_name, is_user_set) VALUES ('s', 'remote-1', 'Ken', 1);"
       "INSERT INTO session_speakers (session_id, speaker_key, auto_name, auto_source) VALUES "
       "('s', 'remote-2', 'Aya', 'introduction')");
  ok(applyRememberedVoice(store(), RememberedVoiceMatch::automatic("Voice"), "V", "remote-1", "s"));
  EXPECT_EQ(speaker("remote-1"), "-|-|-|-|Ken");
  ok(applyRememberedVoice(store(), RememberedVoiceMatch::ask(), "V", "remote-2", "s"));
  EXPECT_EQ(speaker("remote-2"), "Aya|introduction|-|-|-");

  // A speaker without a row gets one with the voice's name; a question keeps it.
  ok(applyRememberedVoice(store(), RememberedVoiceMatch::automatic("Voice"), "V", "remote-3", "s"));
  EXPECT_EQ(speaker("remote-3"), "Voice|voice|V|-|-");
  // The question is about another voice, W. It replaces the id and sets the state, while the name
  // from V stays until the question is answered.
  ok(applyRememberedVoice(store(), RememberedVoiceMatch::ask(), "W", "remote-3", "s"));
  EXPECT_EQ(speaker("remote-3"), "Voice|voice|W|ask|-");

  // Declining removes the voice's name but keeps the conversation's.
  ok(declineRememberedVoice(store(), "remote-3", "s"));
  EXPECT_EQ(speaker("remote-3"), "-|-|-|declined|-");
  ok(declineRememberedVoice(store(), "remote-2", "s"));
  EXPECT_EQ(speaker("remote-2"), "Aya|introduction|-|declined|-");
  // A declined speaker is not matched again, even though no name stands in the way any more.
  ok(applyRememberedVoice(store(), RememberedVoiceMatch::automatic("Voice"), "V", "remote-3", "s"));
  EXPECT_EQ(speaker("remote-3"), "-|-|-|declined|-");
}

TEST_F(SpeakerWritesTest, ForgettingAVoiceClearsItInEverySessionAndKeepsRefusals) {
  // Gives session other a remote-1 of its own. The same key in two sessions means two separate
  // rows, and forgetting has to reach both.
  exec("INSERT INTO transcript_segments (id, session_id, started_at, ended_at, source, speaker_id, text) "
       "VALUES ('o', 'other', 20, 21, 'system', 'remote-1', 'x')");
  ok(applyRememberedVoice(store(), RememberedVoiceMatch::automatic("Voice"), "V", "remote-1", "s"));
  ok(applyRememberedVoice(store(), RememberedVoiceMatch::ask(), "V", "remote-1", "other"));
  exec("INSERT INTO session_speakers (session_id, speaker_key, remembered_voice_id, remembered_voice_state) "
       "VALUES ('s', 'remote-2', 'V', 'declined')");
  ok(forgetRememberedVoice(store(), "V"));
  // Forgetting cuts the link to the voice but does not take back the name it gave.
  EXPECT_EQ(speaker("remote-1"), "Voice|voice|-|-|-");
  // An open question about the voice goes away with it, while the row itself stays.
  EXPECT_EQ(speaker("remote-1", "other"), "-|-|-|-|-");
  // The id is cleared but 'declined' remains, so the refusal does not depend on the voice still
  // being known.
  EXPECT_EQ(speaker("remote-2"), "-|-|-|declined|-");
}

}  // namespace
}  // namespace nuvaro::store
