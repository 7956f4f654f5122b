/*
 * Checks the reads of attachments by owner and by id against rows inserted with raw SQL. The
 * fixture links one note to one session, so that the tests can tell a note's own files from those
 * of its linked session.
 */
#include "store/reader/attachment_reads.h"

#include <gtest/gtest.h>

#include "store/reader/tests/reader_fixtures.h"

namespace nuvaro::store {
namespace {

using testing::dateAt;
using testing::valueOf;

const std::string kNote = "11111111-2222-3333-4444-555555555555";

class AttachmentReadsTest : public testing::ReaderTest {
 protected:
  // The base set-up has to run first, because the inserts below need its store.
  void SetUp() override {
    ReaderTest::SetUp();
    addSession({.id = "S1", .startedAt = 1000});
    run("INSERT INTO notes (id, title, body, created_at, updated_at) VALUES (?, 'N', '', 0, 0)", kNote);
    run("INSERT INTO note_links (note_id, session_id) VALUES (?, 'S1')", kNote);
  }
  // Callers pass either a note or a session, and the absent one is stored as NULL. The file name
  // takes the id's first character, which gives "file-A" below.
  void addAttachment(const std::string& id, std::optional<std::string> note, std::optional<std::string> session,
                     std::int64_t createdAt, const std::string& status = "completed") {
    run("INSERT INTO attachments (id, note_id, session_id, file_name, content_type, byte_size, created_at, "
        "text_status) VALUES (?, ?, ?, ?, 'public.plain-text', 5, ?, ?)",
        id, note, session, "file-" + id.substr(0, 1), createdAt, status);
  }
  static std::vector<std::string> ids(const std::vector<core::NoteAttachment>& found) {
    std::vector<std::string> texts;
    for (const auto& a : found) texts.push_back(a.id.text());
    return texts;
  }
};

TEST_F(AttachmentReadsTest, AnOwnersAttachmentsComeOldestFirstThenInInsertionOrder) {
  const std::string a = "A0000000-0000-4000-8000-000000000000";
  const std::string b = "B0000000-0000-4000-8000-000000000000";
  const std::string c = "C0000000-0000-4000-8000-000000000000";
  const std::string d = "D0000000-0000-4000-8000-000000000000";
  addAttachment(b, kNote, std::nullopt, 2000);
  addAttachment(c, kNote, std::nullopt, 1000);
  // Files a and b share the time 2000, but b was inserted first, so the expected order is c, b, a
  // and not alphabetical.
  addAttachment(a, kNote, std::nullopt, 2000);
  addAttachment(d, std::nullopt, "S1", 500);  // the linked session's own file
  // Being the oldest, this row would come first if it were returned. Its id does not parse as a
  // UUID, so it is skipped without failing the read.
  addAttachment("not-a-uuid", kNote, std::nullopt, 100);
  const StoreReader reader = openReader();
  EXPECT_EQ(ids(valueOf(attachments(reader, core::NoteOwner::note(*platform::UUID::parse(kNote))))),
            (std::vector<std::string>{c, b, a}));
  EXPECT_EQ(ids(valueOf(attachments(reader, core::NoteOwner::session("S1")))), std::vector<std::string>{d});
}

TEST_F(AttachmentReadsTest, OneAttachmentByIDWithItsFieldsAndAnUnknownStatusAsFailed) {
  const std::string a = "A0000000-0000-4000-8000-00000000000A";
  addAttachment(a, kNote, std::nullopt, 1500, "weird");
  addAttachment("b0000000-0000-4000-8000-00000000000b", std::nullopt, "S1", 1);
  const StoreReader reader = openReader();
  auto found = valueOf(attachment(reader, *platform::UUID::parse(a)));
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, (core::NoteAttachment{*platform::UUID::parse(a), core::NoteOwner::note(*platform::UUID::parse(kNote)),
                                          "file-A", "public.plain-text", 5, dateAt(1500),
                                          core::AttachmentTextStatus::failed}));
  // Stored in lower case, the id is not found by its upper-case text.
  EXPECT_FALSE(valueOf(attachment(reader, *platform::UUID::parse("B0000000-0000-4000-8000-00000000000B"))));
  // An id without a row gives an empty optional, not an error.
  EXPECT_FALSE(valueOf(attachment(reader, platform::UUID::random())));
}

}  // namespace
}  // namespace nuvaro::store
