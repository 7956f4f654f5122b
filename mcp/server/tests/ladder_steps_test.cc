// The steps of one call, run with shared reads, give at every step what a
// run of their own gives.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcp/server/mcp_server.h"
#include "mcp/server/tests/server_fixtures.h"
#include "mcp/server/tool_runner.h"
#include "store/writer/capture_writes.h"

namespace nuvaro::mcp {
namespace {

using json = nlohmann::json;
using testing::kNow;
using testing::tokyo;

struct Step {
  int characterBudget;
  int itemLimit;
};

// The budgets and limits of the server's size ladder.
const std::vector<Step> kSteps{{5000, 50}, {2500, 50}, {1000, 50}, {1000, 25},
                               {1000, 12}, {1000, 6},  {1000, 3},  {1000, 1}};

// The server's reply limit, in characters.
constexpr std::size_t kReplyCharacterLimit = 11800;

// The page object of a step's output, read back from its text.
json pageObjectOf(const MCPToolRunner::Output& output) { return json::parse(output.object.written().text()); }

class LadderStepsTest : public testing::ServerTest {
 protected:
  // Session "long": 70 utterances, every fifth one 400 characters long;
  // session "short": 5 utterances. Each names "報告".
  void SetUp() override {
    makeStore();
    for (int index = 0; index < 70; ++index) {
      std::string text = "報告 " + std::to_string(index);
      if (index % 5 == 0) text += std::string(400, 'x');
      add("long", text);
    }
    for (int index = 0; index < 5; ++index) add("short", "報告 short " + std::to_string(index));
    save();
  }

  // Queues an utterance of `session`, a minute after the one before unless
  // `startedAt` is given.
  void add(const std::string& session, std::string text, std::optional<double> startedAt = std::nullopt,
           std::optional<core::AppIdentity> app = std::nullopt) {
    store::CaptureWrite capture;
    capture.sessionID = session;
    capture.primaryApp = std::move(app);
    capture.isNewSession = captures_.empty() || captures_.back().sessionID != session;
    capture.segment.id = "seg-" + std::to_string(captures_.size() + saved_);
    capture.segment.startedAt =
        startedAt.value_or(kNow - 86400 + 60.0 * static_cast<double>(captures_.size() + saved_));
    capture.segment.endedAt = capture.segment.startedAt + 50.0;
    capture.segment.source = core::AudioSource::system;
    capture.segment.speakerRole = core::SpeakerRole::remote;
    capture.segment.text = std::move(text);
    captures_.push_back(std::move(capture));
  }

  void save() {
    ASSERT_TRUE(store::saveCaptures(*store_, captures_).has_value());
    saved_ += captures_.size();
    captures_.clear();
  }

  MCPToolRunner runner() {
    auto reader = store::StoreReader::open(dataFolder() / store::kDatabaseFileName);
    EXPECT_TRUE(reader.has_value());
    return MCPToolRunner{std::move(*reader), kNow, tokyo(), std::nullopt};
  }

  // A runner whose steps know the server's reply limit, as the server's do.
  MCPToolRunner sizedRunner() {
    MCPToolRunner made = runner();
    made.resultTooLarge = [](const JsonText& part) {
      return MCPServer::toolSuccessResultExceeds(part, kReplyCharacterLimit);
    };
    return made;
  }

 private:
  std::vector<store::CaptureWrite> captures_;
  std::size_t saved_ = 0;
};

TEST_F(LadderStepsTest, SharedStepsGiveWhatSeparateRunsGive) {
  const std::vector<std::pair<MCPToolName, json>> calls{
      {MCPToolName::search, {{"terms", {"報告"}}}},
      {MCPToolName::search, {{"terms", {"報告"}}, {"limit", 20}}},
      {MCPToolName::getSession, {{"session_id", "long"}, {"include", {"segments", "summary", "events"}}}},
      {MCPToolName::getSession, {{"session_id", "short"}, {"include", {"segments"}}}},
      {MCPToolName::getContext, {{"segment_id", "seg-30"}, {"before", 20}, {"after", 20}}},
      {MCPToolName::listSessions, json::object()},
      {MCPToolName::listActionItems, json::object()},
      {MCPToolName::listEvents, json::object()},
      {MCPToolName::count, {{"terms", {"報告"}}, {"period", "2025-06-01..2025-06-30"}}},
  };
  int stoppedEarly = 0;
  for (const auto& [tool, arguments] : calls) {
    SCOPED_TRACE(std::string(rawValue(tool)) + " " + arguments.dump());
    const MCPToolRunner shared = runner();
    const MCPToolRunner sized = sizedRunner();
    std::optional<json> previous;
    int repeated = 0;
    for (const Step& step : kSteps) {
      const MCPToolRunner alone = runner();
      auto expected = alone.run(tool, arguments, step.characterBudget, step.itemLimit);
      auto actual = shared.runStep(tool, arguments, step.characterBudget, step.itemLimit);
      auto measured = sized.runStep(tool, arguments, step.characterBudget, step.itemLimit);
      ASSERT_TRUE(expected.has_value());
      ASSERT_TRUE(actual.has_value());
      ASSERT_TRUE(measured.has_value());
      // A page known too large from its first items is too large whole.
      if (measured->tooLarge) {
        ++stoppedEarly;
        EXPECT_TRUE(MCPServer::toolSuccessResultExceeds(expected->object.written(), kReplyCharacterLimit));
      } else if (!measured->repeatsLastStep) {
        EXPECT_EQ(measured->object.written().text(), expected->object.written().text());
      }
      if (actual->repeatsLastStep) {
        ++repeated;
        EXPECT_EQ(pageObjectOf(*expected), previous);
      } else {
        EXPECT_EQ(actual->object.written().text(), expected->object.written().text());
        EXPECT_EQ(actual->itemCount, expected->itemCount);
      }
      previous = pageObjectOf(*expected);
    }
    // A count's page does not depend on the step: only the first is built.
    if (tool == MCPToolName::count) {
      EXPECT_EQ(repeated, 7);
    }
  }
  EXPECT_GT(stoppedEarly, 0);
}

// Items after those that already make a page too large are not written, yet
// one that cannot be written fails the step as it does when all are.
TEST_F(LadderStepsTest, AnUnwritableItemPastTheLimitStillFailsTheStep) {
  // Found last (the newest written come first): millions of years back,
  // where no calendar writes the date. The others' texts are short, so the
  // step's budget keeps them all, but their application's name is long.
  add("ancient", "古い ancient", -1e15);
  const core::AppIdentity app{"com.example.long", std::string(400, 'y')};
  for (int index = 0; index < 30; ++index) add("old", "古い " + std::to_string(index), std::nullopt, app);
  save();
  const json arguments = {{"terms", {"古い"}}};
  const Step first = kSteps.front();
  auto alone = runner().run(MCPToolName::search, arguments, first.characterBudget, first.itemLimit);
  auto measured = sizedRunner().runStep(MCPToolName::search, arguments, first.characterBudget, first.itemLimit);
  ASSERT_FALSE(alone.has_value());
  EXPECT_EQ(alone.error(), MCPToolRunner::Failure::tool(retrieval::ToolError::Kind::unreadable));
  ASSERT_FALSE(measured.has_value());
  EXPECT_EQ(measured.error(), alone.error());
  // The item is not among the first six, which a later step shows.
  EXPECT_TRUE(runner().run(MCPToolName::search, arguments, 1000, 6).has_value());
}

TEST_F(LadderStepsTest, AnotherCallStartsAfresh) {
  const MCPToolRunner shared = runner();
  const json longSession = {{"session_id", "long"}, {"include", {"segments"}}};
  const json shortSession = {{"session_id", "short"}, {"include", {"segments"}}};
  auto first = shared.runStep(MCPToolName::getSession, longSession, 1000, 3);
  auto second = shared.runStep(MCPToolName::getSession, shortSession, 1000, 3);
  auto again = shared.runStep(MCPToolName::getSession, longSession, 1000, 3);
  ASSERT_TRUE(first && second && again);
  EXPECT_FALSE(second->repeatsLastStep);
  EXPECT_FALSE(again->repeatsLastStep);
  EXPECT_EQ(pageObjectOf(*again), pageObjectOf(*first));
  EXPECT_EQ(pageObjectOf(*second).at("session").at("session").at("session_id"), "short");
}

}  // namespace
}  // namespace nuvaro::mcp
