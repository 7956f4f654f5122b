/*
 * Runs the generator into temporary folders and inspects the resulting database with plain SQL and
 * with the store reader, then tests the command line parser on its own. The helpers build on each
 * other: openDatabase gives a connection, column reads one text column through it, and countOf and
 * tableContents turn that into a number or a comparable dump. Determinism is tested by comparing
 * such dumps, so a column the store fills with random ids or the current time has to be listed in
 * kStoreDrawnColumns, or two runs with one seed would look different.
 */
#include "bench/generator/data_folder_generator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bench/generator/generate_arguments.h"
#include "platform/sql/connection.h"
#include "platform/sql/statement.h"
#include "store/reader/store_reader.h"
#include "platform/testing/temporary_folder.h"
#include "store/writer/store.h"

namespace nuvaro::bench {
namespace {

using platform::testing::TemporaryFolder;

// Columns that the store fills itself with random ids (events, action items,
// threads, messages, jobs) or with the time a supersede judgement was stored:
// they differ between two runs by design.
const std::map<std::string, std::set<std::string>> kStoreDrawnColumns = {
    {"events", {"id", "supersedes"}},
    {"event_segments", {"event_id"}},
    {"event_entities", {"event_id"}},
    {"action_items", {"id"}},
    {"assistant_threads", {"id", "action_item_id", "newer_event_id", "older_event_id", "created_at", "last_activity_at"}},
    {"assistant_messages", {"id", "thread_id", "created_at"}},
    {"assistant_thread_sessions", {"thread_id"}},
    {"jobs", {"id", "updated_at", "target_id"}},  // an attachment job's target is a drawn id
    {"automation_runs", {"id"}},
    {"automation_run_sessions", {"run_id"}},
    {"brain_items", {"id", "supersedes"}},
    {"brain_item_sources", {"item_id", "source_id"}},
    {"brain_sources", {"id"}},
    {"attachments", {"id"}},
    {"note_chunks", {"id", "attachment_id"}},
};

// Opens read-only, so a check cannot alter the folder it inspects.
platform::Connection openDatabase(const std::filesystem::path& folder) {
  auto connection = platform::Connection::open(folder / store::kDatabaseFileName, platform::OpenMode::readOnly);
  EXPECT_TRUE(connection.has_value());
  return std::move(*connection);
}

// Returns the first column of each row as text. A failed fetch is recorded as a test failure and
// gives an empty list, so callers need no error handling of their own.
std::vector<std::string> column(platform::Connection& db, const std::string& sql) {
  auto statement = db.prepare(sql);
  EXPECT_TRUE(statement.has_value()) << sql;
  auto rows = statement->fetchAll([](platform::Statement& row) { return row.text(0); });
  EXPECT_TRUE(rows.has_value()) << sql;
  return rows.value_or(std::vector<std::string>{});
}

// Every row of every ordinary table (full-text shadow tables aside), each
// written as one text with the store-drawn ids left out, sorted per table.
std::map<std::string, std::vector<std::string>> tableContents(const std::filesystem::path& folder) {
  auto db = openDatabase(folder);
  std::map<std::string, std::vector<std::string>> contents;
  // In LIKE a bare underscore matches any character, hence the escapes. The second pattern drops
  // the full-text tables, transcript_fts itself included.
  for (const auto& table : column(db, "SELECT name FROM sqlite_master WHERE type = 'table' "
                                      "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' AND name NOT LIKE '%\\_fts%' ESCAPE '\\'")) {
    std::string columns;
    // A table without an entry gets an empty set, so all its columns are compared.
    const auto skipped = kStoreDrawnColumns.contains(table) ? kStoreDrawnColumns.at(table) : std::set<std::string>{};
    for (const auto& name : column(db, "SELECT name FROM pragma_table_info('" + table + "')")) {
      if (skipped.contains(name)) continue;
      // quote() writes each value as an SQL literal. A null becomes the word NULL instead of
      // turning the whole joined row into null, and the text '1' stays distinct from the number 1.
      // Columns a and b give quote("a") || '|' || quote("b").
      columns += (columns.empty() ? "" : " || '|' || ") + std::string("quote(\"") + name + "\")";
    }
    // The skip list has to leave at least one column of a table, or this SELECT would have nothing
    // to select.
    auto rows = column(db, "SELECT " + columns + " FROM \"" + table + "\"");
    // The query has no ORDER BY and the random ids can change the order in which rows come back,
    // so only the sorted lists can be compared.
    std::sort(rows.begin(), rows.end());
    contents[table] = std::move(rows);
  }
  return contents;
}

// Wraps the query as a scalar subquery and casts it to text, because column reads text. No COUNT
// can be -1, so a failed read cannot pass for a real count.
std::int64_t countOf(const std::filesystem::path& folder, const std::string& sql) {
  auto db = openDatabase(folder);
  const auto values = column(db, "SELECT CAST((" + sql + ") AS TEXT)");
  return values.empty() ? -1 : std::stoll(values.front());
}

// Tool access is switched on here while brain write keeps its default; the first test reads both
// flags back from the store. The database lives inside the temporary folder, so that object has to
// outlive the use of the options.
GeneratorOptions optionsFor(const TemporaryFolder& folder, std::uint64_t seed) {
  GeneratorOptions options;
  options.dataFolder = folder / "Nuvaro";
  options.segmentCount = 400;
  options.seed = seed;
  options.externalToolAccess = true;
  return options;
}

// Compares the counts the generator reports with what the database really holds, so an error in
// either shows up. The lower bounds only ensure that each kind of content is present.
TEST(DataFolderGeneratorTest, WritesTheRequestedSegmentsWithSessionsAndEnrichment) {
  TemporaryFolder folder;
  const auto options = optionsFor(folder, 7);
  auto counts = generateDataFolder(options);
  ASSERT_TRUE(counts.has_value()) << counts.error().detail;

  EXPECT_EQ(counts->segments, 400);
  EXPECT_EQ(counts->segments, countOf(options.dataFolder, "SELECT COUNT(*) FROM transcript_segments"));
  EXPECT_EQ(counts->sessions, countOf(options.dataFolder, "SELECT COUNT(DISTINCT session_id) FROM transcript_segments"));
  EXPECT_GT(counts->sessions, 3);
  EXPECT_GT(counts->enrichedSessions, 0);
  EXPECT_GT(counts->actionItems, 0);
  EXPECT_GT(counts->events, 0);
  EXPECT_GE(counts->notes, 12);
  // More chunks than notes means that at least one note was split into several.
  EXPECT_GT(counts->noteChunks, counts->notes);
  EXPECT_EQ(counts->notes, countOf(options.dataFolder, "SELECT COUNT(*) FROM notes"));
  EXPECT_EQ(countOf(options.dataFolder, "SELECT COUNT(*) FROM folders"), 12);
  // Every segment is in the full-text index and every session spans its segments.
  EXPECT_EQ(countOf(options.dataFolder, "SELECT COUNT(*) FROM transcript_fts WHERE transcript_fts MATCH '\"the\" OR \"ました\"'"),
            countOf(options.dataFolder, "SELECT COUNT(*) FROM transcript_segments WHERE text LIKE '%the%' OR text LIKE '%ました%'"));
  // Counts sessions whose times differ from the first start and the last end of their segments. A
  // session without segments compares with null and is not counted here.
  EXPECT_EQ(countOf(options.dataFolder,
                    "SELECT COUNT(*) FROM sessions s WHERE started_at <> (SELECT MIN(started_at) FROM transcript_segments "
                    "WHERE session_id = s.id) OR ended_at <> (SELECT MAX(ended_at) FROM transcript_segments WHERE session_id = s.id)"),
            0);
  // 2023-01-01 to 2026-12-31 in Japan.
  EXPECT_EQ(countOf(options.dataFolder, "SELECT COUNT(*) FROM sessions WHERE started_at < 1672498800000 "
                                        "OR started_at >= 1798729200000"),
            0);
  // A speaker id is either null, 'self' or starts with 'remote-'; this counts the exceptions.
  EXPECT_EQ(countOf(options.dataFolder, "SELECT COUNT(*) FROM transcript_segments WHERE speaker_id IS NOT NULL AND "
                                        "speaker_id <> 'self' AND speaker_id NOT LIKE 'remote-%'"),
            0);
  EXPECT_GT(countOf(options.dataFolder, "SELECT COUNT(*) FROM event_entities"), 0);
  // Every supersede judgement was taken, as the host takes them after enrichment.
  EXPECT_EQ(countOf(options.dataFolder, "SELECT COUNT(*) FROM jobs WHERE type = 'supersede' AND status <> 'completed'"), 0);

  // Opens the folder through the store's own reader as well, which shows that it recognises the
  // schema as current and sees the flags from the options.
  auto reader = store::StoreReader::open(options.dataFolder / store::kDatabaseFileName);
  ASSERT_TRUE(reader.has_value());
  EXPECT_EQ(reader->schemaState(), store::StoreReader::SchemaState::current);
  EXPECT_EQ(reader->flag("external_tool_access_enabled"), true);
  EXPECT_EQ(reader->flag("external_tool_brain_write_enabled"), false);
}

// The second folder has the same seed but another path, so equal contents also show that the path
// does not leak into the compared rows. The third differs from the first in path and seed, and
// since the path makes no difference, the seed accounts for the changed segments.
TEST(DataFolderGeneratorTest, TheSameSeedGivesTheSameRowsAndAnotherSeedOthers) {
  TemporaryFolder folder;
  auto first = optionsFor(folder, 11);
  auto second = first;
  second.dataFolder = folder / "again";
  auto third = first;
  third.dataFolder = folder / "other";
  third.seed = 12;
  for (const auto& options : {first, second, third}) {
    auto counts = generateDataFolder(options);
    ASSERT_TRUE(counts.has_value()) << counts.error().detail;
  }
  const auto contents = tableContents(first.dataFolder);
  // Two empty tables would compare as equal, so the segments are first shown to exist.
  EXPECT_FALSE(contents.at("transcript_segments").empty());
  // at() throws when the first folder lacks a table that the second one has, which fails the test
  // too.
  for (const auto& [table, rows] : tableContents(second.dataFolder)) {
    EXPECT_EQ(rows, contents.at(table)) << table;
  }
  EXPECT_NE(tableContents(third.dataFolder).at("transcript_segments"), contents.at("transcript_segments"));
}

// The second call with unchanged options meets the database of the first. The count is still 5
// afterwards, so the refused call added no segments.
TEST(DataFolderGeneratorTest, RefusesAFolderThatHoldsADatabaseAndABadCount) {
  TemporaryFolder folder;
  auto options = optionsFor(folder, 3);
  options.segmentCount = 5;
  ASSERT_TRUE(generateDataFolder(options).has_value());
  EXPECT_EQ(generateDataFolder(options).error().kind, GenerateErrorKind::existingDatabase);
  EXPECT_EQ(countOf(options.dataFolder, "SELECT COUNT(*) FROM transcript_segments"), 5);

  options.dataFolder = folder / "empty";
  options.segmentCount = 0;
  EXPECT_EQ(generateDataFolder(options).error().kind, GenerateErrorKind::invalidOptions);
  // A count of 0 is rejected before the folder is created.
  EXPECT_FALSE(std::filesystem::exists(options.dataFolder));
}

TEST(GenerateArgumentsTest, ReadsEveryOption) {
  const std::vector<std::string_view> all = {"--out", "/tmp/x", "--segments", "1000000", "--seed", "42",
                                             "--tool-access", "--brain-write"};
  auto options = parseGenerateArguments(all);
  ASSERT_TRUE(options.has_value()) << options.error();
  EXPECT_EQ(options->dataFolder, "/tmp/x");
  EXPECT_EQ(options->segmentCount, 1'000'000);
  EXPECT_EQ(options->seed, 42u);
  EXPECT_TRUE(options->externalToolAccess);
  EXPECT_TRUE(options->externalToolBrainWrite);

  // The order of the options is free, and those left out fall back to the default seed and to no
  // tool access.
  const std::vector<std::string_view> plain = {"--segments", "5", "--out", "d"};
  options = parseGenerateArguments(plain);
  ASSERT_TRUE(options.has_value());
  EXPECT_EQ(options->seed, kDefaultGeneratorSeed);
  EXPECT_FALSE(options->externalToolAccess);
}

// Each case breaks one rule. On a failure the message shows the number of arguments, which is 2
// for the first case, and not the arguments themselves.
TEST(GenerateArgumentsTest, RefusesBadCommandLines) {
  const std::vector<std::vector<std::string_view>> cases = {
      {"--segments", "5"},                              // no folder
      {"--out", "d"},                                   // no count
      {"--out", "d", "--segments", "0"},                // below 1
      {"--out", "d", "--segments", "-3"},
      {"--out", "d", "--segments", "12x"},
      {"--out", "d", "--segments", "5", "--seed", "-1"},
      {"--out", "d", "--segments", "5", "--seed"},      // missing value
      {"--out", "d", "--segments", "5", "--verbose"},   // unknown
      {"--out", "d", "--out", "e", "--segments", "5"},  // repeated
  };
  for (const auto& arguments : cases) {
    EXPECT_FALSE(parseGenerateArguments(arguments).has_value()) << arguments.size();
  }
}

}  // namespace
}  // namespace nuvaro::bench
