/*
 * Generates one data folder of 2000 segments and checks its automation history from three sides:
 * raw SQL over automation_runs, the results the store reader builds from those runs, and the text
 * of the automations setting. The reader opened at the start serves all three, so each part
 * depends on the generation and the open having succeeded.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "bench/generator/automation_history.h"
#include "bench/generator/data_folder_generator.h"
#include "core/automation/automation_trigger.h"
#include "platform/testing/temporary_folder.h"
#include "store/reader/store_reader.h"
#include "store/writer/store.h"

namespace nuvaro::bench {
namespace {

TEST(AutomationHistoryTest, RunsOfEveryKindWithTheirStepLogsAndTheNamingSetting) {
  platform::testing::TemporaryFolder folder;
  GeneratorOptions options;
  options.dataFolder = folder / "Nuvaro";
  options.segmentCount = 2000;
  ASSERT_TRUE(generateDataFolder(options).has_value());
  auto reader = store::StoreReader::open(options.dataFolder / store::kDatabaseFileName);
  ASSERT_TRUE(reader.has_value());

  // "trigger|status|trial|has log" of every run, counted.
  auto kinds = reader->read([](platform::Connection& db)
                                -> std::expected<std::map<std::string, std::int64_t>, platform::SqlError> {
    // Grouping on the joined text gives one row for each combination: "manual|completed|1|1" is a
    // completed manual trial run that has a step log.
    auto statement = db.prepare(
        "SELECT automation_trigger || '|' || status || '|' || is_trial || '|' || (step_log IS NOT NULL), COUNT(*)"
        " FROM automation_runs GROUP BY 1");
    if (!statement) return std::unexpected(statement.error());
    std::map<std::string, std::int64_t> counts;
    while (true) {
      auto ready = statement->step();
      if (!ready) return std::unexpected(ready.error());
      if (!*ready) break;
      counts[*statement->text(0)] = *statement->int64(1);
    }
    return counts;
  });
  ASSERT_TRUE(kinds.has_value());
  // Checks presence only, so further combinations may exist. The runs still pending or running are
  // expected without a log.
  for (const char* expected : {"ended|completed|0|1", "ended|failed|0|1", "enriched|completed|0|1",
                               "scheduled|completed|0|1", "manual|completed|1|1", "live|completed|0|1",
                               "manual|pending|0|0", "manual|running|0|0"}) {
    EXPECT_TRUE(kinds->contains(expected)) << expected;
  }

  // Every finished run ended within the history: before the runs still
  // waiting at its end were queued.
  auto late = reader->read([](platform::Connection& db) -> std::expected<std::optional<std::int64_t>, platform::SqlError> {
    // Unfinished runs with a null ended_at drop out of the comparison. Without a waiting run MIN
    // would be null and the count 0 for any history, so this check leans on the pending and
    // running kinds expected above.
    auto statement = db.prepare(
        "SELECT COUNT(*) FROM automation_runs WHERE ended_at >= "
        "(SELECT MIN(queued_at) FROM automation_runs WHERE status IN ('pending', 'running'))");
    if (!statement) return std::unexpected(statement.error());
    return statement->fetchOne([](platform::Statement& row) { return row.int64(0); });
  });
  ASSERT_TRUE(late.has_value());
  EXPECT_EQ(*late, std::optional<std::int64_t>(0));

  // Every finished result decodes its log; the loop of the weekly report
  // and the sessions it found show up, and the excluded kinds do not.
  auto results = reader->workflowResults({.interval = std::nullopt, .after = std::nullopt, .limit = 100000});
  ASSERT_TRUE(results.has_value());
  // Keeps the loop below from passing on an empty or tiny result list.
  ASSERT_GT(results->items.size(), 50u);
  std::set<std::string> automations;
  bool iterated = false;
  bool found = false;
  for (const auto& item : results->items) {
    // Has to be an ASSERT, because the log is dereferenced further down in the same pass.
    ASSERT_TRUE(item.run.stepLog.has_value()) << item.run.id;
    EXPECT_FALSE(item.run.isTrial);
    EXPECT_NE(item.run.trigger, core::AutomationTrigger::live);
    automations.insert(item.run.automationID);
    // One iterated output in any run is enough, so the flag is carried across all items.
    for (const auto& output : store::exitSourceOutputs(*item.run.stepLog)) iterated = iterated || output.iteration;
    found = found || item.sessionIDs.size() > 1;
  }
  EXPECT_TRUE(iterated);
  EXPECT_TRUE(found);
  EXPECT_FALSE(automations.contains(std::string(core::NotesOrganizerAutomation::id)));
  EXPECT_EQ(automations.size(), 5u);  // four named workflows and the removed one

  const auto setting = reader->settings().settings.automations;
  ASSERT_TRUE(setting.has_value());
  // Searches the setting as plain text: a name counts wherever it stands in it.
  for (auto secret : kGeneratedAutomationSecrets) EXPECT_NE(setting->find(secret), std::string::npos);
  for (auto name : kGeneratedWorkflowNames) EXPECT_NE(setting->find(name), std::string::npos);
}

}  // namespace
}  // namespace nuvaro::bench
