/*
 * Checks changes to commitments, their undo, posted assistant messages and counterpart renames
 * against the fixture's store. Changing a commitment updates its action item, raises the item's
 * revision and records the change as a message in the commitment's thread. The id of that message
 * is what undo takes, so the tests pass it from changeCommitment to undoCommitmentChange. Undo
 * answers false when it does not apply, while a failed change or rename returns an error.
 */
#include "store/writer/commitment_writes.h"

#include <gtest/gtest.h>

#include "store/writer/tests/assistant_fixture.h"

namespace nuvaro::store {
namespace {

using core::AssistantChange;
using core::AssistantMessageBody;
using core::AssistantMessageRole;
using testing::kNow;
using testing::kNowMilliseconds;
using testing::valueOf;

class CommitmentWritesTest : public testing::AssistantFixture {
 protected:
  // Joins status, snooze end in milliseconds and revision, as in "open|1000|2". The revision is
  // included so that an unexpected extra write shows up even when the other two values match.
  std::string state(const std::string& item) {
    return column("action_items", item, "status") + "|" + column("action_items", item, "snoozed_until") + "|" +
           column("action_items", item, "revision");
  }
  AssistantChange recordedChange(const std::string& messageID) {
    auto body = AssistantMessageBody::fromJsonText(column("assistant_messages", messageID, "body"));
    EXPECT_TRUE(body.has_value());
    // std::get throws if the message holds another kind of body, so call this only for messages
    // that record a change.
    return std::get<AssistantMessageBody::Changed>(body->value).change;
  }
};

TEST_F(CommitmentWritesTest, SnoozeThenUndoRestoresAndASecondUndoAnswersFalse) {
  addCommitment("A1");
  // Gives the item an earlier snooze, so that undo has to restore 1000 and cannot pass by simply
  // clearing the column.
  exec("UPDATE action_items SET snoozed_until = 1000 WHERE id = 'A1'");
  const auto snoozed = valueOf(changeCommitment(store(), "A1", CommitmentChange::snooze(kNow + 3600), kNow));
  EXPECT_EQ(state("A1"), "open|" + std::to_string(kNowMilliseconds + 3'600'000) + "|1");
  const AssistantChange change = recordedChange(snoozed);
  EXPECT_EQ(change.action, AssistantChange::Action::snooze);
  EXPECT_EQ(change.snoozedTo, kNow + 3600);
  EXPECT_EQ(change.previousSnoozedUntil, platform::dateFromMillisecondsSince1970(1000));
  EXPECT_EQ(change.revision, 1);

  EXPECT_TRUE(valueOf(undoCommitmentChange(store(), snoozed, kNow + 10)));
  // Undo counts as a change of its own: the old snooze returns, but the revision goes on from 1 to
  // 2 and not back to 0.
  EXPECT_EQ(state("A1"), "open|1000|2");
  // Both rows are read in the order of insertion, so the first is the snooze and the second the
  // undo.
  const auto messages = texts("SELECT id FROM assistant_messages WHERE thread_id = 'A1-t' ORDER BY rowid");
  ASSERT_EQ(messages.size(), 2u);
  const AssistantChange undo = recordedChange(messages[1]);
  EXPECT_EQ(undo.action, AssistantChange::Action::undo);
  EXPECT_EQ(undo.snoozedTo, undo.previousSnoozedUntil);
  EXPECT_EQ(undo.revision, 2);
  EXPECT_EQ(column("assistant_threads", "A1-t", "last_activity_at"), std::to_string(kNowMilliseconds + 10'000));

  // The item is now at revision 2 while the snooze recorded 1, so it no longer applies. The checks
  // below confirm that neither a message nor a revision was added.
  EXPECT_FALSE(valueOf(undoCommitmentChange(store(), snoozed, kNow + 20)));
  EXPECT_FALSE(valueOf(undoCommitmentChange(store(), messages[1], kNow + 20)));  // an undo is never undone
  EXPECT_EQ(state("A1"), "open|1000|2");
  EXPECT_EQ(count("SELECT COUNT(*) FROM assistant_messages"), 2);
}

TEST_F(CommitmentWritesTest, UndoAfterALaterChangeWritesNothing) {
  addCommitment("A1");
  const auto completed = valueOf(changeCommitment(store(), "A1", CommitmentChange::complete(), kNow));
  valueOf(changeCommitment(store(), "A1", CommitmentChange::dismiss(), kNow + 1));
  // The completion recorded revision 1 and the dismissal moved the item to 2. Undoing now would
  // overwrite the later decision, so the item stays dismissed.
  EXPECT_FALSE(valueOf(undoCommitmentChange(store(), completed, kNow + 2)));
  EXPECT_EQ(state("A1"), "dismissed|NULL|2");
  EXPECT_EQ(count("SELECT COUNT(*) FROM assistant_messages"), 2);
}

TEST_F(CommitmentWritesTest, EachChangeSetsItsStateAndRecordsItsAction) {
  struct Case {
    CommitmentChange change;
    std::string state;
    AssistantChange::Action action;
  };
  const std::string until = std::to_string(kNowMilliseconds + 60'000);
  const Case cases[] = {
      {CommitmentChange::snooze(kNow + 60), "open|" + until + "|1", AssistantChange::Action::snooze},
      {CommitmentChange::nudge(kNow + 60), "open|" + until + "|1", AssistantChange::Action::nudge},
      {CommitmentChange::complete(), "done|NULL|1", AssistantChange::Action::complete},
      {CommitmentChange::dismiss(), "dismissed|NULL|1", AssistantChange::Action::dismiss},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string item = "I" + std::to_string(++n);
    // A fresh item for each case keeps the expected revision at 1. Its status "strange" is not a
    // known one, which the last check of the loop relies on.
    addCommitment(item, "S1", "strange");
    const auto message = valueOf(changeCommitment(store(), item, c.change, kNow));
    EXPECT_EQ(state(item), c.state) << item;
    const AssistantChange recorded = recordedChange(message);
    EXPECT_EQ(recorded.action, c.action) << item;
    EXPECT_EQ(recorded.previousStatus, core::ActionStatus::open) << item;  // an unknown status reads as open
  }
}

TEST_F(CommitmentWritesTest, AChangeWithoutItemOrThreadIsGone) {
  addSession("S1", 0, 30);
  // 'bare' exists but has no thread in which the change could be recorded.
  exec("INSERT INTO action_items (id, session_id, text) VALUES ('bare', 'S1', 'x')");
  for (const char* item : {"missing", "bare"}) {
    auto changed = changeCommitment(store(), item, CommitmentChange::complete(), kNow);
    ASSERT_FALSE(changed.has_value()) << item;
    EXPECT_EQ(changed.error().kind, CommitmentChangeErrorKind::gone);
  }
  // Still 0, so the item was not changed before the missing thread was noticed.
  EXPECT_EQ(column("action_items", "bare", "revision"), "0");
}

TEST_F(CommitmentWritesTest, UndoRefusesWhatIsNoCommitmentChange) {
  addCommitment("A1");
  addThread("Q1", "question");
  const auto text = addMessage("A1-t", AssistantMessageRole::user, testing::userText("hi"));
  // This body is a real change, but it sits in a question thread and not in a commitment's own
  // thread.
  const auto foreign = addMessage(
      "Q1", AssistantMessageRole::nuvaro,
      AssistantMessageBody{AssistantMessageBody::Changed{
          AssistantChange{AssistantChange::Action::complete, std::nullopt, core::ActionStatus::open, std::nullopt, 0}}});
  // The body is cut-off JSON. It must lead to the answer false like the others, not to an error,
  // because valueOf expects a value.
  exec("INSERT INTO assistant_messages (id, thread_id, role, body, created_at) VALUES ('junk', 'A1-t', 'nuvaro', "
       "'{', 0)");
  for (const std::string& id : {std::string("unknown"), text, foreign, std::string("junk")}) {
    EXPECT_FALSE(valueOf(undoCommitmentChange(store(), id, kNow))) << id;
  }
  EXPECT_EQ(column("action_items", "A1", "revision"), "0");
}

TEST_F(CommitmentWritesTest, PostedMessagesKeepPlainTextOnlyForUserText) {
  addThread("Q1", "question");
  const auto asked = valueOf(postAssistantMessage(store(), "Q1", AssistantMessageRole::user, testing::userText("why?"),
                                                  kNow + 5));
  const auto brief = valueOf(postAssistantMessage(
      store(), "Q1", AssistantMessageRole::nuvaro,
      AssistantMessageBody{AssistantMessageBody::Brief{core::BriefCounts{1, 0, 0, 0}, {"A1"}}}, kNow + 6));
  EXPECT_EQ(column("assistant_messages", asked, "text") + "|" + column("assistant_messages", asked, "role"),
            "why?|user");
  EXPECT_EQ(column("assistant_messages", brief, "text") + "|" + column("assistant_messages", brief, "role"),
            "|nuvaro");
  // The later post, 6 seconds after kNow, sets the thread's last activity.
  EXPECT_EQ(column("assistant_threads", "Q1", "last_activity_at"), std::to_string(kNowMilliseconds + 6000));
  auto missing = postAssistantMessage(store(), "nope", AssistantMessageRole::user, testing::userText("x"), kNow);
  EXPECT_FALSE(missing.has_value());  // the thread's foreign key
}

TEST_F(CommitmentWritesTest, RenameCounterpartMatchesTrimmedNames) {
  addSession("S1", 0, 1);
  addSession("S2", 2, 3);
  addSession("S3", 4, 5);
  // char(12288) is the ideographic space and char(9) a TAB. Both are trimmed when counterparts are
  // compared, whereas a speaker's user name keeps a leading TAB.
  exec("UPDATE sessions SET counterpart = 'Acme' || char(12288) WHERE id = 'S1';"
       "UPDATE sessions SET counterpart = char(9) || 'Acme' WHERE id = 'S2';"
       "UPDATE sessions SET counterpart = 'Acme Ltd' WHERE id = 'S3';");
  // Both names trim to "Acme", so there is nothing to rename and the count is 0.
  EXPECT_EQ(valueOf(renameCounterpart(store(), " Acme ", "Acme  ")), 0);
  auto blank = renameCounterpart(store(), "Acme", " \u3000\n");
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(blank.error().kind, CounterpartRenameErrorKind::emptyName);
  // S1 and S2 match once trimmed; "Acme Ltd" does not, since the whole name must be equal. The new
  // name is stored trimmed as well.
  EXPECT_EQ(valueOf(renameCounterpart(store(), "Acme", " Globex ")), 2);
  EXPECT_EQ(texts("SELECT counterpart FROM sessions ORDER BY id"),
            (std::vector<std::string>{"Globex", "Globex", "Acme Ltd"}));
}

}  // namespace
}  // namespace nuvaro::store
