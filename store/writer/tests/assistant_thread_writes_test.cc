/*
 * Calls the thread-writing functions on a seeded store and reads the rows back through SQL, so the
 * checks cover what was stored as well as what was returned. Question threads are opened, linked,
 * closed, read, deleted and marked as interrupted, while commitment threads receive completion
 * hints and brief reminders. Times go in as kNow plus seconds and come back as milliseconds, so an
 * offset of 1 reads as 1000 more. Many calls report "nothing to do" as false, zero or an empty
 * optional inside a successful result, which is why valueOf unwraps them before the check.
 */
#include "store/writer/assistant_thread_writes.h"

#include <gtest/gtest.h>

#include "store/writer/morning_brief.h"
#include "store/writer/tests/assistant_fixture.h"

namespace nuvaro::store {
namespace {

using core::AssistantMessageBody;
using core::AssistantMessageRole;
using core::AssistantPostReason;
using testing::kNow;
using testing::kNowMilliseconds;
using testing::valueOf;

class AssistantThreadWritesTest : public testing::AssistantFixture {};

TEST_F(AssistantThreadWritesTest, QuestionThreadsOpenReadAndLinkOnlyExistingSessions) {
  addSession("S1", 0, 10);
  addSession("S2", 20, 30);
  // "gone" has no sessions row. The call must drop it and still open the thread, linking S1 alone.
  const std::string id = valueOf(openQuestionThread(store(), "scope-1", std::nullopt, {"S1", "gone"}, kNow));
  // A question thread starts out read: read_at equals the opening time. A brief, by contrast,
  // starts with NULL.
  EXPECT_EQ(column("assistant_threads", id, "kind") + "|" + column("assistant_threads", id, "scope") + "|" +
                column("assistant_threads", id, "answer_target") + "|" + column("assistant_threads", id, "read_at"),
            "question|scope-1|NULL|" + std::to_string(kNowMilliseconds));
  // S1 is already linked, so this repeats a link on purpose; the list below must hold it once,
  // next to the new S2.
  valueOf(addThreadSessions(store(), id, {"S1", "S2"}));
  EXPECT_EQ(texts("SELECT session_id FROM assistant_thread_sessions ORDER BY session_id"),
            (std::vector<std::string>{"S1", "S2"}));
  const std::string bare = valueOf(openQuestionThread(store(), std::nullopt, std::nullopt, {}, kNow));
  EXPECT_EQ(count("SELECT COUNT(*) FROM assistant_thread_sessions WHERE thread_id = '" + bare + "'"), 0);

  valueOf(setAnswerTarget(store(), id, "local"));
  EXPECT_EQ(column("assistant_threads", id, "answer_target"), "local");
  valueOf(closeThread(store(), id, true, kNow + 1));
  EXPECT_EQ(column("assistant_threads", id, "closed_at"), std::to_string(kNowMilliseconds + 1000));
  // Reopening sets closed_at back to NULL, so the time passed here leaves no trace in that column.
  valueOf(closeThread(store(), id, false, kNow + 2));
  EXPECT_EQ(column("assistant_threads", id, "closed_at"), "NULL");
  valueOf(markThreadRead(store(), id, kNow + 3));
  EXPECT_EQ(column("assistant_threads", id, "read_at"), std::to_string(kNowMilliseconds + 3000));
}

TEST_F(AssistantThreadWritesTest, OnlyQuestionThreadsAreDeleted) {
  // This also adds session S1. Without it the question below would get no link, and the final
  // check for zero links would prove nothing.
  addCommitment("A1");
  for (const char* kind : {"brief", "eventChange", "workflowRun"}) addThread(kind, kind);
  const std::string question = valueOf(openQuestionThread(store(), std::nullopt, std::nullopt, {"S1"}, kNow));
  addMessage(question, AssistantMessageRole::user, testing::userText("?"));
  // A refused or unknown id is an ordinary false, not an error, so valueOf still succeeds for all
  // five.
  for (const char* id : {"A1-t", "brief", "eventChange", "workflowRun", "unknown"}) {
    EXPECT_FALSE(valueOf(deleteQuestionThread(store(), id))) << id;
  }
  EXPECT_TRUE(valueOf(deleteQuestionThread(store(), question)));
  // The commitment's own thread and the three added by kind remain; the question's message and
  // session link went with its thread.
  EXPECT_EQ(count("SELECT COUNT(*) FROM assistant_threads"), 4);
  EXPECT_EQ(count("SELECT COUNT(*) FROM assistant_messages"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM assistant_thread_sessions"), 0);
}

TEST_F(AssistantThreadWritesTest, InterruptMarksQuestionsWhoseNewestMessageIsTheUsers) {
  addThread("Q1", "question");  // two messages at one millisecond: the later row is the user's
  addMessage("Q1", AssistantMessageRole::nuvaro, testing::userText("a"), 1);
  addMessage("Q1", AssistantMessageRole::user, testing::userText("b"), 1);
  addThread("Q2", "question");  // the later row is the assistant's
  addMessage("Q2", AssistantMessageRole::user, testing::userText("c"), 1);
  addMessage("Q2", AssistantMessageRole::nuvaro, testing::userText("d"), 1);
  addThread("Q3", "question");  // no messages
  addCommitment("A1");  // not a question
  addMessage("A1-t", AssistantMessageRole::user, testing::userText("e"), 1);

  // Only Q1 counts. Q2 ends with an answer, Q3 has no message that could be waiting, and A1-t is a
  // commitment thread although its newest message is the user's.
  EXPECT_EQ(valueOf(interruptUnansweredQuestions(store(), kNow + 60)), 1);
  EXPECT_EQ(bodies("Q1").back(), R"({"answerFailed":{"_0":"interrupted"}})");
  EXPECT_EQ(column("assistant_threads", "Q1", "last_activity_at"), std::to_string(kNowMilliseconds + 60'000));
  EXPECT_EQ(bodies("Q2").size(), 2u);
  // The failure message from the first call is now the newest in Q1, so a repeated call finds no
  // waiting question and adds nothing.
  EXPECT_EQ(valueOf(interruptUnansweredQuestions(store(), kNow + 120)), 0);
}

TEST_F(AssistantThreadWritesTest, SeemsDoneIsPostedOncePerSession) {
  addCommitment("A1");
  addSession("S2", 40, 50);
  EXPECT_TRUE(valueOf(postSeemsDone(store(), "A1", "S1", std::vector<std::string>{"g1"}, kNow)));
  // The segments differ but item and session are the same, so nothing is posted and the stored
  // body keeps "g1".
  EXPECT_FALSE(valueOf(postSeemsDone(store(), "A1", "S1", std::vector<std::string>{"g2"}, kNow + 1)));
  EXPECT_TRUE(valueOf(postSeemsDone(store(), "A1", "S2", std::vector<std::string>{}, kNow + 2)));
  EXPECT_FALSE(valueOf(postSeemsDone(store(), "no-item", "S1", std::vector<std::string>{}, kNow)));
  EXPECT_EQ(bodies("A1-t"), (std::vector<std::string>{R"({"seemsDone":{"sessionID":"S1","segmentIDs":["g1"]}})",
                                                      R"({"seemsDone":{"sessionID":"S2","segmentIDs":[]}})"}));
}

// Builds a brief with fixed counts. `posts` maps a thread id to the reason for the reminder to be
// posted there.
MorningBriefDraft draft(std::string day, std::map<std::string, AssistantPostReason> posts = {},
                        std::vector<std::string> items = {}) {
  return MorningBriefDraft{std::move(day), core::BriefCounts{1, 2, 3, 4}, std::move(items), std::move(posts)};
}

TEST_F(AssistantThreadWritesTest, OneBriefPerDayAndNeverForAnEarlierDay) {
  const auto first = valueOf(postMorningBrief(store(), draft("2026-01-02"), kNow));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(column("assistant_threads", *first, "brief_day") + "|" + column("assistant_threads", *first, "read_at"),
            "2026-01-02|NULL");
  ASSERT_EQ(bodies(*first).size(), 1u);
  // The stored text is parsed and compared as a value, so the check does not depend on how the
  // JSON is laid out.
  const AssistantMessageBody brief{AssistantMessageBody::Brief{core::BriefCounts{1, 2, 3, 4}, {}}};
  EXPECT_EQ(AssistantMessageBody::fromJsonText(bodies(*first).front()), brief);
  // A second brief for a stored day, or one for a day before it, yields an empty optional and
  // writes no thread. With 2026-01-02 stored, only 2026-01-03 gets through, which makes two
  // briefs.
  EXPECT_FALSE(valueOf(postMorningBrief(store(), draft("2026-01-02"), kNow)).has_value());
  EXPECT_FALSE(valueOf(postMorningBrief(store(), draft("2026-01-01"), kNow)).has_value());
  EXPECT_TRUE(valueOf(postMorningBrief(store(), draft("2026-01-03"), kNow)).has_value());
  EXPECT_EQ(count("SELECT COUNT(*) FROM assistant_threads WHERE kind = 'brief'"), 2);
}

TEST_F(AssistantThreadWritesTest, RemindersAreDeduplicatedByBodyAndPostedInThreadOrder) {
  // The threads are created as B, A, C so that creation order cannot pass for the expected order
  // A, B, C.
  addCommitment("B");
  addCommitment("A");
  addCommitment("C");
  // The day strings only need to sort upwards: d1, d2 and d3 each count as later than the one
  // before.
  valueOf(postMorningBrief(store(), draft("d1", {{"A-t", AssistantPostReason::dueToday()}}), kNow));
  const std::map<std::string, AssistantPostReason> posts{
      {"C-t", AssistantPostReason::snoozeEnded(kNow)},
      {"A-t", AssistantPostReason::dueToday()},  // already in the thread from d1
      {"B-t", AssistantPostReason::overdue()},
      {"gone-t", AssistantPostReason::overdue()},
  };
  // Of the four posts, A-t is skipped because an equal body is already there, and gone-t because
  // it names no thread. B-t and C-t are written.
  valueOf(postMorningBrief(store(), draft("d2", posts), kNow + 86'400));
  // The snooze end is one second later than in d2, so the body differs and C-t gets a second
  // reminder.
  valueOf(postMorningBrief(store(), draft("d3", {{"C-t", AssistantPostReason::snoozeEnded(kNow + 1)}}), kNow + 2e5));
  EXPECT_EQ(bodies("A-t").size(), 1u);
  // The pattern takes one character followed by "-t", which limits the list to the commitment
  // threads and leaves out the briefs' messages.
  EXPECT_EQ(texts("SELECT thread_id FROM assistant_messages WHERE thread_id LIKE '_-t' ORDER BY rowid"),
            (std::vector<std::string>{"A-t", "B-t", "C-t", "C-t"}));
  // A reminder also moves the thread's last activity: 86,400 seconds after kNow is 86,400,000
  // milliseconds.
  EXPECT_EQ(column("assistant_threads", "B-t", "last_activity_at"), std::to_string(kNowMilliseconds + 86'400'000));
}

}  // namespace
}  // namespace nuvaro::store
