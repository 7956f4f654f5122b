/*
 * Runs BrainConversations over folders of made-up conversation logs, with a lambda in place of the
 * model, and checks which logs are sent, what is imported and what the report and the log line
 * say. The fixture writes each log with a chosen age against kNow, since age decides whether a log
 * is taken. Each run builds a new BrainConversations on the same store, so what a later run passes
 * over shows what an earlier one recorded. The lambda collects its inputs in inputs_, which tests
 * clear between runs to count calls afresh.
 */
#include "store/memory/brain_conversations.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/memory/brain_extraction.h"
#include "store/memory/tests/memory_fixture.h"

namespace nuvaro::store {
namespace {

namespace fs = std::filesystem;
using core::BrainInput;
using core::EnrichmentFallback;
using testing::kNow;

constexpr double kHour = 3600;

// One human message and one reply per text, each a JSON object on its own line. The text is pasted
// in unescaped, so it must hold no quote, backslash or line break, or the line is no longer valid
// JSON.
std::string claudeLog(const std::vector<std::string>& userTexts) {
  std::string text;
  for (const std::string& userText : userTexts) {
    text += R"({"type":"user","origin":{"kind":"human"},"message":{"content":")" + userText + "\"}}\n";
    text += R"({"type":"assistant","message":{"content":[{"type":"text","text":"了解です"}]}})" "\n";
  }
  return text;
}

// The evidence [1] points to the message numbered [1] in the input the model gets. The answer
// holds one claim, so claims equals sent in the runs that take it.
const std::string kAnswer =
    R"({"summary":"返信の決まり","company":null,"project":null,"claims":[{"kind":"decision","actor":"self","statement":"返信は翌日までに出す","reason":"","topic":"返信","premise":"","durability":"standing","applies_to":"global","evidence":[1]}]})";

class BrainConversationsTest : public testing::MemoryStoreTest {
 protected:
  fs::path root() const { return folder_.path() / "logs"; }

  // A negative age puts the file's time after kNow, for a log that grew between two runs.
  void write(const fs::path& relative, const std::string& content, double ageSeconds = 2 * kHour) {
    const fs::path file = root() / relative;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
    // utimensat counts from 1970 and kNow from 2001, so the offset between the two is added. The
    // time is set once the temporary stream has closed, because writing sets it to the real clock.
    const timespec time{static_cast<time_t>(kNow - ageSeconds + platform::kSecondsFrom1970To2001), 0};
    const timespec times[2] = {time, time};
    ::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW);
  }

  BrainConversationsReport run(BrainInput input, const BrainExtract& extract, platform::Date now = kNow) {
    BrainConversations conversations(store_, input, root(), [this](std::string_view line) { logged_.emplace_back(line); });
    return conversations.run(now, extract);
  }

  // A model that answers `answer` and records what it was asked.
  BrainExtract model(std::expected<std::string, BrainExtractFailure> answer = kAnswer) {
    // Holds its own copy of the answer, since the lambda is called after model() has returned.
    return [this, answer](const std::string& instructions, const std::string& input) {
      EXPECT_EQ(instructions, core::BrainExtraction::conversationPrompt());
      inputs_.push_back(input);
      return answer;
    };
  }

  std::vector<std::string> logged_;
  std::vector<std::string> inputs_;
};

// Only a.jsonl and p/b.jsonl reach the model. The others fall out by depth (p/q/ is one folder too
// deep), by age (half an hour is too young, fifteen days too old), by extension or for being a
// link; tools.jsonl has no message that a human typed and counts as skipped.
TEST_F(BrainConversationsTest, FindsFinishedLogsAndImportsWhatTheModelFinds) {
  write("a.jsonl", claudeLog({"返信は翌日までに出して"}));
  write("p/b.jsonl", claudeLog({"二つ目"}), 3 * kHour);
  write("p/q/too-deep.jsonl", claudeLog({"深い"}));
  write("young.jsonl", claudeLog({"書きかけ"}), 0.5 * kHour);
  write("old.jsonl", claudeLog({"古い"}), 15 * 24 * kHour);
  write("notes.json", claudeLog({"拡張子"}));
  write("tools.jsonl", R"({"type":"assistant","message":{"content":"only replies"}})" "\n"
                       R"({"type":"user","origin":{"kind":"human"},"message":{"content":"<command-name>x</command-name>"}})" "\n");
  fs::create_symlink(root() / "a.jsonl", root() / "link.jsonl");

  const auto report = run(BrainInput::claudeCode, model());
  EXPECT_EQ(report, (BrainConversationsReport{.sent = 2, .claims = 2, .skipped = 1}));
  ASSERT_EQ(inputs_.size(), 2u);
  EXPECT_NE(inputs_[0].find("[1] 利用者：返信は翌日までに出して"), std::string::npos);  // newest first
  EXPECT_EQ(logged_, (std::vector<std::string>{
                         "brain claude_code: sent 2 claims 2 skipped 1 failed 0 too_large 0 unreadable 0"}));
  // Three rows for two sent logs: the skipped one is recorded too, and the next run does not count
  // it again.
  EXPECT_EQ(count("SELECT COUNT(*) FROM brain_sources WHERE service = 'claude-code'"), 3);

  // Nothing changed: nothing is read or sent again; a grown log is sent again.
  inputs_.clear();
  // A minute later young.jsonl is 31 minutes old and still waits.
  EXPECT_EQ(run(BrainInput::claudeCode, model(), kNow + 60), BrainConversationsReport{});
  // Age -60 gives the time kNow + 60, so at kNow + 2 h this log is 1 h 59 min old and young.jsonl
  // 2 h 30 min; both are old enough by then.
  write("a.jsonl", claudeLog({"返信は翌日までに出して", "追加の行"}), -60);
  // The grown log, and the one too young an hour and a half ago.
  EXPECT_EQ(run(BrainInput::claudeCode, model(), kNow + 2 * kHour), (BrainConversationsReport{.sent = 2, .claims = 2}));
}

// Codex logs lie in folders by year, month and day, so level 4 is still searched and level 5 is
// not. The external id is the UUID at the end of the file name; a name without one is left out and
// appears nowhere in the report.
TEST_F(BrainConversationsTest, CodexIdsLevelsAndSizes) {
  const std::string id = "0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
  const std::string codex =
      R"({"type":"session_meta","payload":{"source":"cli"}})" "\n"
      R"({"type":"event_msg","payload":{"type":"item_completed","item":{"type":"UserMessage","content":[{"type":"text","text":"返信は翌日までに出して"}]}}})" "\n";
  write("2026/05/31/rollout-2026-05-31T10-00-00-" + id + ".jsonl", codex);  // level 4
  write("2026/05/31/x/rollout-2026-05-31T11-00-00-" + id + ".jsonl", codex);  // level 5
  write("2026/other.jsonl", codex);
  write("rollout-short.jsonl", codex);  // too short for an id
  // One byte over the limit, under a name that would otherwise be taken, so only the size keeps it
  // from the model.
  write("big/rollout-2026-05-31T09-00-00-" + id + ".jsonl", std::string(BrainConversations::maxFileBytes + 1, '\n'));

  EXPECT_EQ(run(BrainInput::codex, model()), (BrainConversationsReport{.sent = 1, .claims = 1, .tooLarge = 1}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM brain_sources WHERE service = 'codex' AND external_id = '" + id + "'"), 1);
  // The logs are still in the folder, but this input takes none of them; the run logs its line of
  // zeros all the same.
  EXPECT_EQ(run(BrainInput::meetings, model()), BrainConversationsReport{});
  EXPECT_EQ(logged_.back(), "brain meetings: sent 0 claims 0 skipped 0 failed 0 too_large 0 unreadable 0");
}

TEST_F(BrainConversationsTest, ModelFailuresCountAndSomeStopTheRun) {
  for (int i = 0; i < 3; ++i) write("c" + std::to_string(i) + ".jsonl", claudeLog({"文 " + std::to_string(i)}), kHour * (2 + i));
  // A usage limit would meet the next call as well, so the run ends at the first: one call, one
  // failure, two logs not tried.
  EXPECT_EQ(run(BrainInput::claudeCode, model(std::unexpected(BrainExtractFailure{EnrichmentFallback::usageLimit}))),
            (BrainConversationsReport{.failed = 1}));
  EXPECT_EQ(inputs_.size(), 1u);
  inputs_.clear();
  // Bad output concerns one log, so the run goes on to the others. All three are tried again here
  // and in the run below, so a failed log does not count as done.
  EXPECT_EQ(run(BrainInput::claudeCode, model(std::unexpected(BrainExtractFailure{EnrichmentFallback::invalidOutput}))),
            (BrainConversationsReport{.failed = 3}));
  EXPECT_EQ(run(BrainInput::claudeCode, model("not an answer")), (BrainConversationsReport{.failed = 3}));
}

TEST_F(BrainConversationsTest, AtMostTwentyModelCallsPerRun) {
  for (int i = 0; i < 25; ++i) write("c" + std::to_string(i) + ".jsonl", claudeLog({"文 " + std::to_string(i)}), kHour * 2 + i);
  // The first run stops at 20 of the 25 logs and the second sends the 5 left, so the cap delays a
  // log but does not lose it.
  EXPECT_EQ(run(BrainInput::claudeCode, model()).sent, 20);
  EXPECT_EQ(run(BrainInput::claudeCode, model()).sent, 5);
  // A missing log folder gives an empty report, not a failure.
  fs::remove_all(root());
  EXPECT_EQ(run(BrainInput::claudeCode, model()), BrainConversationsReport{});
}

}  // namespace
}  // namespace nuvaro::store
