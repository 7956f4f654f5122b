/*
 * Tests saving enriched action items, appending assistant messages and the JSON lists of segment
 * ids against a freshly migrated database. The fixture seeds rows through plain SQL, runs the step
 * under test inside a write transaction, and reads the tables back as joined strings, so that one
 * comparison covers many columns. Much of what is checked comes from the schema's foreign keys:
 * deleting an action item takes its thread and the thread's messages along.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/assistant/assistant_message.h"
#include "core/intelligence/action_item.h"
#include "platform/sql/connection.h"
#include "store/schema/assistant_message_append.h"
#include "store/schema/enriched_action_items.h"
#include "store/schema/json_string_array.h"
#include "store/schema/tests/migrated_database.h"
#include "store/schema/tests/schema_reading.h"

namespace nuvaro::store {
namespace {

using core::ActionOwner;
using core::AssistantMessageBody;
using core::AssistantMessageRole;
using core::GroundedActionItem;
using platform::Connection;
using testing::countOf;
using testing::expectOk;
using testing::namesOf;

constexpr std::int64_t kNow = 1'767'225'600'000;  // 2026-01-01T00:00:00Z

// Gives each test two sessions, s1 and s2, since an action item must name an existing session.
class CommitmentStepsTest : public testing::MigratedDatabaseTest {
 protected:
  void SetUp() override {
    MigratedDatabaseTest::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so without this check the
    // next line could use a database that was never opened.
    if (HasFatalFailure()) return;
    expectOk(db_->execute("INSERT INTO sessions (id, started_at) VALUES ('s1', 0), ('s2', 0);"));
  }

  // Passes kNow as the current time, which the dates of new threads are checked against.
  std::expected<void, StoreWriteError> save(const std::vector<GroundedActionItem>& items, bool theirsWereMade,
                                            const char* session = "s1") {
    return db_->write([&](Connection& db) { return saveEnrichedActionItems(db, items, theirsWereMade, session, kNow); });
  }
  // Seeds an item with values a new row would not have (status done, a snooze, revision 3), so a
  // kept row can be told from a replaced one. The grounding and due date stay at the column
  // defaults. Its thread gets the id "T-" plus the item's id.
  void addRow(const char* id, const char* text, const char* owner, const char* speakerKey = nullptr,
              const char* session = "s1") {
    expectOk(db_->run(
        "INSERT INTO action_items (id, session_id, text, owner, owner_speaker_key, status, snoozed_until, revision) "
        "VALUES (?, ?, ?, ?, ?, 'done', 99, 3)",
        id, session, text, owner, speakerKey ? std::optional<std::string>(speakerKey) : std::nullopt));
    expectOk(db_->run("INSERT INTO assistant_threads (id, kind, action_item_id, created_at, last_activity_at) "
                      "VALUES (?, 'commitment', ?, 0, 0)",
                      std::string("T-") + id, id));
  }
  // One string per row, in insertion order. The coalesce calls are needed because joining a NULL
  // with || would turn the whole string into NULL.
  std::vector<std::string> items() {
    return namesOf(*db_,
                   "SELECT id || '|' || text || '|' || owner || '|' || coalesce(owner_speaker_key, '-') || '|' || "
                   "status || '|' || segment_ids || '|' || due_text || '|' || coalesce(due_at, '-') || '|' || revision "
                   "FROM action_items ORDER BY rowid");
  }
};

GroundedActionItem item(std::string text, ActionOwner owner = ActionOwner::me,
                        std::optional<std::string> speakerKey = std::nullopt) {
  GroundedActionItem result;
  result.text = std::move(text);
  result.segmentIDs = {"g1", "g2"};
  result.owner = owner;
  result.ownerSpeakerKey = std::move(speakerKey);
  result.dueText = "明日";
  // In milliseconds since 1970 this is 978,307,200,000 + 1,000,000 = 978,308,200,000, the number
  // the expected rows hold.
  result.dueAt = 1'000.0;  // 2001-01-01T00:16:40Z
  return result;
}

TEST_F(CommitmentStepsTest, AMatchedItemKeepsItsRowAndGetsTheNewGroundingAndDueDate) {
  // The seeded text has blanks around it and the saved one has none: the match must ignore them,
  // yet the stored text must stay as it was.
  addRow("a1", "  Send the deck\n", "me");
  expectOk(save({item("Send the deck")}, false));
  // Text, status, snooze and revision stay; only grounding and due date change.
  EXPECT_EQ(items(), std::vector<std::string>{"a1|  Send the deck\n|me|-|done|[\"g1\",\"g2\"]|明日|978308200000|3"});
  // Shows that the row was updated in place, as deleting it would have taken this thread along.
  EXPECT_EQ(countOf(*db_, "SELECT count(*) FROM assistant_threads WHERE id = 'T-a1'"), 1);
}

TEST_F(CommitmentStepsTest, UnmatchedItemsBecomeOpenRowsWithUnreadThreadsAndStaleRowsGo) {
  addRow("a1", "Old promise", "me");
  // Hangs a message on the old thread, to follow the deletion of a1 down two levels.
  expectOk(db_->run("INSERT INTO assistant_messages (id, thread_id, role, body, created_at) "
                    "VALUES ('m1', 'T-a1', 'nuvaro', '{}', 0)"));
  expectOk(save({item(" Call Sato ")}, false));

  const auto rows = items();
  ASSERT_EQ(rows.size(), 1u);
  // The new id is random, so only the part from the first separator on is compared. The blanks
  // around the text are stored as given.
  EXPECT_TRUE(rows[0].ends_with("| Call Sato |me|-|open|[\"g1\",\"g2\"]|明日|978308200000|0")) << rows[0];
  EXPECT_EQ(namesOf(*db_, "SELECT kind || '|' || created_at || '|' || last_activity_at || '|' || "
                          "coalesce(read_at, 'unread') FROM assistant_threads"),
            std::vector<std::string>{"commitment|" + std::to_string(kNow) + "|" + std::to_string(kNow) + "|unread"});
  // upper() leaves digits and hyphens alone, so this accepts an id of 36 characters without a
  // lower-case letter.
  EXPECT_EQ(countOf(*db_, "SELECT count(*) FROM assistant_threads t JOIN action_items a ON a.id = t.action_item_id "
                          "WHERE length(a.id) = 36 AND a.id = upper(a.id)"), 1);
  EXPECT_EQ(countOf(*db_, "SELECT count(*) FROM assistant_messages"), 0);
}

TEST_F(CommitmentStepsTest, OthersItemsAreConsideredOnlyWhenTheResultHoldsThem) {
  addRow("mine", "Mine", "me");
  addRow("theirs", "Theirs", "them", "remote-1");
  // Same text and owner as the first row but in s2; the saves below run on s1 and must not touch
  // it.
  addRow("elsewhere", "Mine", "me", nullptr, "s2");

  // With the flag off, an empty result removes the s1 item owned by me and leaves the one owned by
  // them; with it on, that one goes too.
  expectOk(save({}, false));
  EXPECT_EQ(namesOf(*db_, "SELECT id FROM action_items ORDER BY id"), (std::vector<std::string>{"elsewhere", "theirs"}));

  expectOk(save({}, true));
  EXPECT_EQ(namesOf(*db_, "SELECT id FROM action_items"), std::vector<std::string>{"elsewhere"});
}

TEST_F(CommitmentStepsTest, OwnerAndSpeakerKeyMustMatchToo) {
  addRow("keyed", "Review", "them", "remote-1");
  addRow("unkeyed", "Review", "them");
  // The first item matches the keyed row. The unkeyed row matches none, as having no key is not
  // the same as having remote-1 or remote-2, so it is deleted, and the other two items become new
  // rows.
  expectOk(save({item("Review", ActionOwner::them, "remote-1"), item("Review", ActionOwner::them, "remote-2"),
                 item("Review", ActionOwner::me)},
                true));
  // The last field is 1 for the seeded row and 0 for a new one, because SQLite comparisons give
  // integers.
  const auto rows = namesOf(*db_, "SELECT owner || '/' || coalesce(owner_speaker_key, '-') || '/' || "
                                  "(id = 'keyed') FROM action_items ORDER BY rowid");
  EXPECT_EQ(rows, (std::vector<std::string>{"them/remote-1/1", "them/remote-2/0", "me/-/0"}));
}

TEST_F(CommitmentStepsTest, TwoEqualItemsKeepOneRowAndAddAnother) {
  addRow("a1", "Book a room", "me");
  // A row can serve one item only: one of the two takes a1 and the other gets a row and a thread
  // of its own.
  expectOk(save({item("Book a room"), item("Book a room")}, false));
  EXPECT_EQ(countOf(*db_, "SELECT count(*) FROM action_items"), 2);
  EXPECT_EQ(countOf(*db_, "SELECT count(*) FROM action_items WHERE id = 'a1'"), 1);
  EXPECT_EQ(countOf(*db_, "SELECT count(*) FROM assistant_threads"), 2);
}

TEST_F(CommitmentStepsTest, AFailedSaveChangesNothing) {
  addRow("a1", "Keep me", "me");
  GroundedActionItem bad = item("New");
  // The byte 0xFF occurs nowhere in valid UTF-8, so this list cannot be written as JSON.
  bad.segmentIDs = {"\xFF"};
  auto result = save({bad}, false);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, StoreWriteErrorKind::unwritableJson);
  // The saved list holds nothing that matches a1, so a save that went through would have deleted
  // it.
  EXPECT_EQ(namesOf(*db_, "SELECT id FROM action_items"), std::vector<std::string>{"a1"});

  auto missingSession = save({item("x")}, false, "ghost");
  ASSERT_FALSE(missingSession);
  EXPECT_EQ(missingSession.error().kind, StoreWriteErrorKind::database);
}

TEST_F(CommitmentStepsTest, SegmentIdListsAreCompactJsonArrays) {
  const std::vector<std::string> ids{"a/b", "c\"d"};
  // The slash is escaped too, which JSON permits but does not require; the stored form depends on
  // it.
  EXPECT_EQ(encodeJSONStringArray(ids), "[\"a\\/b\",\"c\\\"d\"]");
  EXPECT_EQ(encodeJSONStringArray({}), "[]");
  EXPECT_EQ(decodeJSONStringArray("[\"a\\/b\",\"c\\\"d\"]"), ids);
  // The compact plain form and every other form of JSON read alike.
  const std::vector<std::pair<std::string, std::vector<std::string>>> lists{
      {"[]", {}},
      {"[\"\"]", {""}},
      {"[\"a-1\",\"b]\",\"[c,\"]", {"a-1", "b]", "[c,"}},
      {" [ \"a\" , \"b\" ] ", {"a", "b"}},
      {"[\"\\u00e9\",\"\u00e9\"]", {"\u00e9", "\u00e9"}},
  };
  for (const auto& [text, texts] : lists) EXPECT_EQ(decodeJSONStringArray(text), texts) << text;
  // Each of these reads as an empty list and never as a partial one: the array with "a" and null
  // does not yield "a". A caller therefore cannot tell malformed text from "[]".
  for (const char* notAList : {"", "{}", "[1]", "[\"a\",null]", "\"a\"", "[\"a\",]", "[\"a\"", "[\"a]", "[\"a\"]x",
                               "[\"\t\"]", "[\"\xff\"]"}) {
    EXPECT_TRUE(decodeJSONStringArray(notAList).empty()) << notAList;
  }
}

class AppendAssistantMessageTest : public CommitmentStepsTest {};

TEST_F(AppendAssistantMessageTest, StoresBodyTextAndTimeAndMovesTheThreadsActivity) {
  expectOk(db_->execute("INSERT INTO assistant_threads (id, kind, created_at, last_activity_at) VALUES ('t1', 'question', 0, 0)"));
  struct Case {
    AssistantMessageRole role;
    AssistantMessageBody body;
    std::string json;
    std::string text;
  };
  // A body without fields is written as an empty object under its name.
  const Case cases[] = {
      {AssistantMessageRole::user, {AssistantMessageBody::UserText{"来週の予定は？"}},
       "{\"userText\":{\"_0\":\"来週の予定は？\"}}", "来週の予定は？"},
      {AssistantMessageRole::nuvaro, {AssistantMessageBody::EventChanged{}}, "{\"eventChanged\":{}}", ""},
      {AssistantMessageRole::nuvaro, {AssistantMessageBody::WorkflowResult{"step/1", 2}},
       "{\"workflowResult\":{\"stepID\":\"step\\/1\",\"iteration\":2}}", ""},
  };
  // The half second makes the stored value end in 500 (1,767,307,200,500), so a time cut to whole
  // seconds would not pass.
  platform::Date at = 789'000'000.5;  // 2026-01-01T22:40:00.5Z
  for (const Case& c : cases) {
    auto id = db_->write([&](Connection& db) { return appendAssistantMessage(db, "t1", c.role, c.body, at); });
    ASSERT_TRUE(id);
    EXPECT_EQ(id->size(), 36u);
    auto statement = db_->prepare("SELECT role, body, text, created_at FROM assistant_messages WHERE id = ?", *id);
    ASSERT_TRUE(statement);
    auto row = testing::valueOrFail(statement->fetchOne([](platform::Statement& r) -> std::expected<std::vector<std::string>, platform::SqlError> {
      return std::vector<std::string>{*r.text(0), *r.text(1), *r.text(2), std::to_string(*r.int64(3))};
    }));
    ASSERT_TRUE(row);
    const auto expectedMilliseconds = *platform::millisecondsSince1970(at);
    EXPECT_EQ(*row, (std::vector<std::string>{c.role == AssistantMessageRole::user ? "user" : "nuvaro", c.json, c.text,
                                              std::to_string(expectedMilliseconds)}));
    EXPECT_EQ(countOf(*db_, "SELECT last_activity_at FROM assistant_threads WHERE id = 't1'"), expectedMilliseconds);
    // Moves on a minute, so that an activity time left over from the case before cannot pass the
    // next check.
    at += 60;
  }
}

TEST_F(AppendAssistantMessageTest, AMissingThreadOrAnUnusableTimeFails) {
  const AssistantMessageBody body{AssistantMessageBody::UserText{"hi"}};
  // The message's thread_id refers to assistant_threads, so an unknown thread is refused by the
  // foreign key.
  auto missing = db_->write([&](Connection& db) { return appendAssistantMessage(db, "ghost", AssistantMessageRole::user, body, 0); });
  ASSERT_FALSE(missing);
  ASSERT_TRUE(missing.error().sql);
  EXPECT_EQ(missing.error().sql->kind, platform::SqlErrorKind::constraint);

  expectOk(db_->execute("INSERT INTO assistant_threads (id, kind, created_at, last_activity_at) VALUES ('t1', 'question', 0, 0)"));
  // The thread exists this time, which leaves the infinite time as the only reason to fail.
  auto badTime = db_->write([&](Connection& db) {
    return appendAssistantMessage(db, "t1", AssistantMessageRole::user, body, std::numeric_limits<double>::infinity());
  });
  ASSERT_FALSE(badTime);
  EXPECT_EQ(badTime.error().kind, StoreWriteErrorKind::invalidDate);
  EXPECT_EQ(countOf(*db_, "SELECT count(*) FROM assistant_messages"), 0);
}

}  // namespace
}  // namespace nuvaro::store
