/*
 * Exercises segment translations as a round trip: saveSegmentTranslation writes through the
 * fixture's store, and segmentTranslations reads back by segment id through a newly opened reader.
 * Rows that a normal save cannot produce, or columns the result does not carry, are reached with
 * direct SQL.
 */
#include "store/reader/segment_translation_reads.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/reader/tests/reader_fixtures.h"
#include "store/writer/segment_translations.h"

namespace nuvaro::store {
namespace {

using core::AIDestination;
using core::CloudProvider;
using testing::valueOf;

class SegmentTranslationsTest : public testing::ReaderTest {
 protected:
  // Segments "a" and "b" belong to session "s", while "loose" has no session, which is what the
  // reading test relies on.
  void SetUp() override {
    ReaderTest::SetUp();
    addSession({.id = "s", .startedAt = 0});
    addSegment({.id = "a", .sessionID = "s"});
    addSegment({.id = "b", .sessionID = "s"});
    addSegment({.id = "loose"});
  }
  void save(const std::vector<SegmentTranslation>& translations, platform::Date at = 1000) {
    ASSERT_TRUE(saveSegmentTranslation(*store_, translations, at).has_value());
  }
  std::map<std::string, SegmentTranslation> read(const std::vector<std::string>& ids) {
    return valueOf(segmentTranslations(openReader(), ids));
  }
};

TEST_F(SegmentTranslationsTest, SavingSkipsUnknownSegmentsAndReplacesEarlierTranslations) {
  save({{"a", "hello", AIDestination::onDevice()}, {"missing", "lost", AIDestination::onDevice()}});
  EXPECT_EQ(read({"a", "missing"}).size(), 1u);
  // The second save changes text, destination and time together, so a leftover of the first would
  // show in the map or in created_at.
  save({{"a", "hi", AIDestination::cloud(CloudProvider::openai)}}, 2000);
  EXPECT_EQ(read({"a", "b", "missing"}),
            (std::map<std::string, SegmentTranslation>{{"a", {"a", "hi", AIDestination::cloud(CloudProvider::openai)}}}));
  // The compared translations hold no time, so created_at is read from the table itself. A missing
  // row gives -1, which differs from the fallback 0 used for the expected time.
  auto createdAt = valueOf(store_->read([](platform::Connection& db) -> std::expected<std::int64_t, platform::SqlError> {
    auto statement = db.prepare("SELECT created_at FROM segment_translations WHERE segment_id = 'a'");
    if (!statement) return std::unexpected(statement.error());
    auto value = statement->fetchOne([](platform::Statement& row) { return row.int64(0); });
    if (!value) return std::unexpected(value.error());
    return value->value_or(-1);
  }));
  EXPECT_EQ(createdAt, platform::millisecondsSince1970(2000).value_or(0));
}

TEST_F(SegmentTranslationsTest, ReadingLeavesOutSessionlessSegmentsAndUnknownDestinations) {
  save({{"a", "one", AIDestination::onDevice()}, {"b", "two", AIDestination::cli(CloudProvider::anthropic)},
        {"loose", "three", AIDestination::onDevice()}});
  // The saved destination is overwritten with one that names no known provider, so "b" must vanish
  // from the result instead of failing the whole read.
  run("UPDATE segment_translations SET translated_by = 'cloud:nobody' WHERE segment_id = 'b'");
  EXPECT_EQ(read({"a", "b", "loose"}),
            (std::map<std::string, SegmentTranslation>{{"a", {"a", "one", AIDestination::onDevice()}}}));
  EXPECT_TRUE(read({}).empty());
}

TEST_F(SegmentTranslationsTest, ALongListOfIdsIsReadInPieces) {
  // These 40,001 ids exceed SQLite's default limit of 32,766 bound parameters for one statement.
  // The only stored id comes last, so it is found only if the final piece is read too.
  std::vector<std::string> ids;
  for (int i = 0; i < 40'000; ++i) ids.push_back("id-" + std::to_string(i));
  ids.push_back("a");
  save({{"a", "found", AIDestination::onDevice()}});
  EXPECT_EQ(read(ids).size(), 1u);
}

}  // namespace
}  // namespace nuvaro::store
