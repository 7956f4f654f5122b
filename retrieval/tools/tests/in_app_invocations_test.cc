// The ten in-app tool calls parsed from the model's arguments texts and run
// through RetrievalTools on a generated data folder, as the host runs them.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "bench/generator/store_cache.h"
#include "retrieval/tools/retrieval_tools.h"
#include "retrieval/tools/tool_invocation.h"
#include "store/writer/attachment_files.h"
#include "store/writer/store.h"

namespace nuvaro::retrieval {
namespace {

// Opens one reader on the generated folder for each test. first picks real ids and words out of
// the store, and run sends a parsed call to the matching tool.
class InAppInvocationsTest : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, so the members below can use reader_
  // without checking that it was set.
  void SetUp() override {
    bench::GeneratorOptions options;
    options.segmentCount = 600;
    // The options are passed along with the cache folder, so the store asked for is always one
    // with 600 segments.
    auto folder = bench::cachedDataFolder(NUVARO_GENERATED_DATA_CACHE, options);
    ASSERT_TRUE(folder.has_value()) << folder.error().detail;
    folder_ = *folder;
    auto reader = store::StoreReader::open(folder_ / store::kDatabaseFileName);
    ASSERT_TRUE(reader.has_value());
    reader_ = std::move(*reader);
  }

  RetrievalTools tools() const {
    // The time and the time zone are fixed, so nothing here depends on the clock or the settings
    // of the machine.
    return RetrievalTools{.reader = *reader_,
                          .scope = core::RetrievalScope::all(),
                          .now = 820'000'000,  // 2026-12-27
                          .calendar = *platform::Calendar::inTimeZone("Asia/Tokyo"),
                          .embed = std::nullopt,
                          .characterBudget = 12'000,
                          .itemLimit = 50,
                          .attachmentsDirectory = folder_ / store::kAttachmentsFolderName};
  }

  // One text the first query of `sql` selects.
  std::string first(const std::string& sql) const {
    // Errors from preparing and from fetching are passed on, and a query without rows gives an
    // empty string, which the check below counts as a failure too.
    auto text = reader_->read([&](platform::Connection& connection) -> std::expected<std::string, platform::SqlError> {
      auto select = connection.prepare(sql);
      if (!select) return std::unexpected(select.error());
      auto row = select->fetchOne([](platform::Statement& statement) { return statement.text(0); });
      if (!row) return std::unexpected(row.error());
      return row->value_or("");
    });
    EXPECT_TRUE(text.has_value() && !text->empty()) << sql;
    return text.value_or("");
  }

  // Runs the invocation as the host does; the number of getContext is the
  // number of a statement shown before, here the segment `contextSegment`.
  std::expected<void, ToolError> run(const ToolInvocation& invocation, const std::string& contextSegment) const {
    const RetrievalTools t = tools();
    // Each tool returns a page type of its own. This drops the page and keeps the error, so that
    // every branch below has the same result type.
    auto done = [](const auto& page) -> std::expected<void, ToolError> {
      if (!page) return std::unexpected(page.error());
      return {};
    };
    return std::visit(
        [&](const auto& arguments) -> std::expected<void, ToolError> {
          using A = std::decay_t<decltype(arguments)>;
          // A is one concrete type in each instantiation, so a single branch is compiled in. No
          // return follows the last branch: a new kind of argument in the variant needs its own
          // line here.
          if constexpr (std::is_same_v<A, SearchArguments>) return done(t.search(arguments));
          if constexpr (std::is_same_v<A, ToolInvocation::Context>) {
            // The number from the call is not used; contextSegment takes its place, and only
            // before and after come from the parsed arguments.
            return done(t.getContext(contextSegment, arguments.before, arguments.after));
          }
          if constexpr (std::is_same_v<A, SessionArguments>) return done(t.getSession(arguments));
          if constexpr (std::is_same_v<A, SessionListArguments>) return done(t.listSessions(arguments));
          if constexpr (std::is_same_v<A, ActionItemArguments>) return done(t.listActionItems(arguments));
          if constexpr (std::is_same_v<A, EventArguments>) return done(t.listEvents(arguments));
          if constexpr (std::is_same_v<A, CountArguments>) return done(t.count(arguments));
          if constexpr (std::is_same_v<A, NoteSearchArguments>) return done(t.searchNotes(arguments));
          if constexpr (std::is_same_v<A, NoteArguments>) return done(t.getNote(arguments));
          if constexpr (std::is_same_v<A, AttachmentTextArguments>) return done(t.getAttachmentText(arguments));
        },
        invocation.value);
  }

  std::filesystem::path folder_;
  // Optional because the reader can only be opened in SetUp, once the folder is known.
  std::optional<store::StoreReader> reader_;
};

TEST_F(InAppInvocationsTest, EveryToolCallRunsOnAGeneratedStore) {
  const std::string session = first("SELECT id FROM sessions ORDER BY started_at DESC LIMIT 1");
  const std::string segment = first("SELECT id FROM transcript_segments ORDER BY started_at DESC LIMIT 1");
  const std::string note = first("SELECT id FROM notes LIMIT 1");
  // Only an attachment whose text is completed is picked, since the last call asks for that text.
  const std::string attachment = first("SELECT id FROM attachments WHERE text_status = 'completed' LIMIT 1");
  // Two characters taken from a stored segment, so the term does occur in the transcripts.
  // SQLite's substr counts characters and not bytes, so Japanese text is not cut inside a
  // character.
  const std::string word = first("SELECT substr(text, 1, 2) FROM transcript_segments LIMIT 1");
  // Some numbers and flags are given as strings, such as "5" and "true", and others as plain JSON
  // numbers; the parser has to take both.
  const std::pair<std::string, std::string> calls[] = {
      {"search", R"({"terms":")" + word + R"(","limit":"5"})"},
      {"getContext", R"({"number":1,"before":2})"},
      {"getSession", R"({"session":")" + session + R"("})"},
      {"listSessions", R"({"period":"2026-01-01..2026-12-31"})"},
      {"listActionItems", R"({"status":"open"})"},
      {"listEvents", R"({"includeSuperseded":"true"})"},
      {"count", R"({"terms":")" + word + R"(","period":"2026-01-01..2026-12-31"})"},
      {"searchNotes", R"({"terms":")" + word + R"("})"},
      {"getNote", R"({"note":")" + note + R"("})"},
      {"getAttachmentText", R"({"attachment":")" + attachment + R"(","offset":10})"},
  };
  for (const auto& [name, arguments] : calls) {
    auto invocation = ToolInvocation::parse(name, arguments);
    // A call that does not parse ends the test, because run needs the invocation. A tool that
    // fails is only recorded, so the remaining calls still run.
    ASSERT_TRUE(invocation.has_value()) << name << " " << arguments;
    auto ran = run(*invocation, segment);
    EXPECT_TRUE(ran.has_value()) << name << ": " << (ran ? "" : ran.error().message);
  }
}

}  // namespace
}  // namespace nuvaro::retrieval
