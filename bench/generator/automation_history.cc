#include "bench/generator/automation_history.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/automation/automation_trigger.h"
#include "core/automation/user_settings.h"
#include "core/automation/workflow_items.h"
#include "core/automation/workflow_step_record.h"
#include "platform/sql/connection.h"
#include "platform/text/graphemes.h"
#include "platform/time/date.h"
#include "store/writer/automation_run_queue.h"
#include "store/writer/workflow_run_log.h"

namespace nuvaro::bench {
namespace {

using core::AutomationRunStatus;
using core::AutomationTrigger;
using core::WorkflowItems;
using core::WorkflowStepKind;
using core::WorkflowStepRecord;
using store::StoreWriteError;

constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kFourWeeks = 28 * 24 * 60 * kMinute;

// The workflows of the setting, in the order of kGeneratedWorkflowNames,
// and one the user has since removed.
constexpr std::string_view kEndedWorkflow = "5C0B6F1E-2D4A-4E8B-9A31-0F6D2B7C8E01";
constexpr std::string_view kEnrichedWorkflow = "5C0B6F1E-2D4A-4E8B-9A31-0F6D2B7C8E02";
constexpr std::string_view kScheduledWorkflow = "5C0B6F1E-2D4A-4E8B-9A31-0F6D2B7C8E03";
constexpr std::string_view kManualWorkflow = "5C0B6F1E-2D4A-4E8B-9A31-0F6D2B7C8E04";
constexpr std::string_view kRemovedWorkflow = "5C0B6F1E-2D4A-4E8B-9A31-0F6D2B7C8E05";

// About this many runs of each session-triggered workflow, whatever the size
// of the history.
constexpr std::size_t kSessionRunsPerWorkflow = 400;

struct SessionFacts {
  std::string id;
  std::int64_t endedAt = 0;
  bool enriched = false;
  std::string title;
};

// One run as the host would take it from the queue to its end.
struct RunPlan {
  std::string automationID{};
  AutomationTrigger trigger = AutomationTrigger::manual;
  std::vector<std::string> sessionIDs{};       // queued with
  std::vector<std::string> foundSessionIDs{};  // linked by its find step
  std::optional<core::DateInterval> period{};
  bool isTrial = false;
  std::int64_t queuedAt = 0;
  AutomationRunStatus status = AutomationRunStatus::completed;
  // The texts its write steps produced; a text with an iteration was written
  // in that loop iteration.
  std::vector<std::pair<std::optional<std::int64_t>, std::string>> texts{};
  // A run the host has not made yet when the history ends: planned and
  // drawn like the others, so that what is generated after the runs stays
  // the same, but not written.
  bool isAfterTheHistory = false;
};

std::string settingText() {
  nlohmann::ordered_json automations = nlohmann::ordered_json::array();
  const std::string_view ids[] = {kEndedWorkflow, kEnrichedWorkflow, kScheduledWorkflow, kManualWorkflow};
  const std::string_view triggers[] = {"ended", "enriched", "scheduled", "manual"};
  for (std::size_t index = 0; index < std::size(ids); ++index) {
    nlohmann::ordered_json workflow{{"id", ids[index]},
                                    {"name", kGeneratedWorkflowNames[index]},
                                    {"trigger", {{"kind", triggers[index]}}},
                                    {"isEnabled", true}};
    if (index == 0) workflow["webhooks"] = {{"slack", kGeneratedAutomationSecrets[0]}};
    if (index == 2) workflow["webhooks"] = {{"discord", kGeneratedAutomationSecrets[1]}};
    if (index == 3) workflow["relay"] = {{"url", "https://relay.invalid/hook"}, {"key", kGeneratedAutomationSecrets[2]}};
    automations.push_back(std::move(workflow));
  }
  return automations.dump();
}

std::expected<std::vector<SessionFacts>, platform::SqlError> endedSessions(store::Store& store) {
  return store.read([](platform::Connection& db) -> std::expected<std::vector<SessionFacts>, platform::SqlError> {
    auto statement = db.prepare(
        "SELECT id, ended_at, COALESCE(summary, '') <> '', COALESCE(title, '') FROM sessions"
        " WHERE ended_at IS NOT NULL ORDER BY started_at, id");
    if (!statement) return std::unexpected(statement.error());
    return statement->fetchAll([](const platform::Statement& row) -> std::expected<SessionFacts, platform::SqlError> {
      auto id = row.text(0);
      if (!id) return std::unexpected(id.error());
      auto endedAt = row.int64(1);
      if (!endedAt) return std::unexpected(endedAt.error());
      auto enriched = row.boolean(2);
      if (!enriched) return std::unexpected(enriched.error());
      auto title = row.text(3);
      if (!title) return std::unexpected(title.error());
      return SessionFacts{std::move(*id), *endedAt, *enriched, std::move(*title)};
    });
  });
}

std::string titleOf(const SessionFacts& session) { return session.title.empty() ? "無題の会話" : session.title; }

// The step log of a run: a find step for runs that look for sessions, one
// write step per text (the last one failed when the run failed), and an
// exit that delivered each text written.
store::WorkflowRunLog stepLogOf(const RunPlan& plan, SeededRandom& random) {
  store::WorkflowRunLog log{"digest-" + plan.automationID.substr(0, 8), {}};
  if (!plan.foundSessionIDs.empty()) {
    WorkflowStepRecord find;
    find.stepID = "find";
    find.kind = WorkflowStepKind::findSessions;
    find.output = WorkflowItems::sessions(plan.foundSessionIDs);
    find.milliseconds = random.between(5, 40);
    log.records.push_back(std::move(find));
  }
  const bool ended = plan.status == AutomationRunStatus::completed;
  for (std::size_t index = 0; index < plan.texts.size(); ++index) {
    const auto& [iteration, text] = plan.texts[index];
    WorkflowStepRecord write;
    write.stepID = "write";
    write.kind = WorkflowStepKind::write;
    write.iteration = iteration;
    write.input = WorkflowItems::text("会話を読んで、決まったことと次の作業を短くまとめてください。");
    write.output = WorkflowItems::text(text);
    write.milliseconds = random.between(800, 9000);
    const bool lastOfAFailedRun = !ended && index + 1 == plan.texts.size();
    if (lastOfAFailedRun) {
      write.state = WorkflowStepRecord::State::failed;
      write.output.reset();
      write.reason = plan.status == AutomationRunStatus::timeout ? "時間切れ" : "モデルが応答しませんでした";
      log.records.push_back(std::move(write));
      break;
    }
    log.records.push_back(std::move(write));
    WorkflowStepRecord exit;
    exit.stepID = "send";
    exit.kind = WorkflowStepKind::exit;
    exit.iteration = iteration;
    exit.exit = WorkflowStepRecord::ExitSent{{core::WorkflowExit::conversation, core::WorkflowExit::slack},
                                             1,
                                             static_cast<std::int64_t>(platform::graphemeCount(text)),
                                             "write",
                                             iteration,
                                             std::nullopt};
    exit.milliseconds = random.between(50, 400);
    log.records.push_back(std::move(exit));
  }
  return log;
}

// Queues, claims, logs and ends one run (a live run is started instead of
// queued). True when the run was written; false when the queue refused it.
std::expected<bool, StoreWriteError> writeRun(store::Store& store, SeededRandom& random, const RunPlan& plan) {
  const store::AutomationRunRequest request{plan.automationID, plan.trigger, plan.sessionIDs, plan.period,
                                            plan.isTrial};
  const std::int64_t startedAt = plan.queuedAt + random.between(1, 30) * 1000;
  std::string id;
  if (plan.trigger == AutomationTrigger::live) {
    auto started = store::startLiveAutomationRun(store, request, platform::dateFromMillisecondsSince1970(startedAt));
    if (!started) return std::unexpected(started.error());
    if (!*started) return false;
    id = **started;
  } else {
    auto queued = store::enqueueAutomationRun(store, request, platform::dateFromMillisecondsSince1970(plan.queuedAt));
    if (!queued) return std::unexpected(queued.error());
    if (!*queued) return false;
    auto claimed = store::claimAutomationRun(store, platform::dateFromMillisecondsSince1970(startedAt));
    if (!claimed) return std::unexpected(claimed.error());
    if (!*claimed || (*claimed)->id != **queued) return false;
    id = **queued;
  }
  if (!plan.foundSessionIDs.empty()) {
    auto linked = store::linkRunToSessions(store, id, plan.foundSessionIDs, true);
    if (!linked) return std::unexpected(linked.error());
  }
  if (auto saved = store::saveStepLog(store, id, stepLogOf(plan, random)); !saved) {
    return std::unexpected(saved.error());
  }
  std::optional<std::string> result;
  std::optional<std::string> note;
  if (plan.status == AutomationRunStatus::completed && !plan.texts.empty()) result = plan.texts.back().second;
  if (plan.status == AutomationRunStatus::failed) note = "書く手順が失敗しました";
  if (plan.status == AutomationRunStatus::timeout) note = "時間内に終わりませんでした";
  const std::int64_t endedAt = startedAt + random.between(3, 90) * 1000;
  auto finished = store::finishAutomationRun(store, id, plan.status, result, note,
                                             platform::dateFromMillisecondsSince1970(endedAt));
  if (!finished) return std::unexpected(finished.error());
  return *finished;
}

// Takes the draws writeRun takes for a run the queue accepts, and writes nothing.
void drawWithoutWriting(SeededRandom& random, const RunPlan& plan) {
  random.between(1, 30);
  stepLogOf(plan, random);
  random.between(3, 90);
}

// Mostly completed; one run in ten failed, one in twenty timed out.
AutomationRunStatus drawStatus(SeededRandom& random) {
  const auto draw = random.below(20);
  if (draw < 2) return AutomationRunStatus::failed;
  if (draw < 3) return AutomationRunStatus::timeout;
  return AutomationRunStatus::completed;
}

std::string summaryText(const SessionFacts& session) {
  return "「" + titleOf(session) + "」のまとめ\n- 決まったこと: 次回までに見積もりを出す\n- 次の作業: 資料を共有する";
}

}  // namespace

std::expected<std::int64_t, StoreWriteError> writeAutomationHistory(store::Store& store, SeededRandom& random) {
  store::SettingChanges setting{{std::string(core::UserSettings::Key::automations), settingText()}};
  if (auto saved = store.setSetting(setting); !saved) return std::unexpected(saved.error());
  auto sessions = endedSessions(store);
  if (!sessions) return std::unexpected(sessions.error());
  if (sessions->empty()) return 0;

  // Session-triggered runs over an even spread of the history.
  const std::size_t step = std::max<std::size_t>(2, sessions->size() / kSessionRunsPerWorkflow);
  std::vector<RunPlan> plans;
  for (std::size_t index = 0; index < sessions->size(); index += step) {
    const SessionFacts& session = (*sessions)[index];
    RunPlan plan{.automationID = std::string(kEndedWorkflow),
                 .trigger = AutomationTrigger::ended,
                 .sessionIDs = {session.id},
                 .queuedAt = session.endedAt + kMinute,
                 .status = drawStatus(random),
                 .texts = {{std::nullopt, summaryText(session)}}};
    switch (random.below(12)) {
      case 0:  // a preview while the user edits the workflow
        plan.isTrial = true;
        plan.trigger = AutomationTrigger::manual;
        plan.sessionIDs.clear();
        break;
      case 1:  // a workflow the user has since removed
        plan.automationID = std::string(kRemovedWorkflow);
        break;
      case 2:  // the built-in notes organizer
        plan.automationID = std::string(core::NotesOrganizerAutomation::id);
        plan.texts = {{std::nullopt, "ノートを3件フォルダーに分けました"}};
        break;
      case 3:  // a live run during the conversation
        plan.trigger = AutomationTrigger::live;
        plan.status = AutomationRunStatus::completed;
        plan.queuedAt = session.endedAt - kMinute;
        break;
      default:
        break;
    }
    plans.push_back(std::move(plan));
    if (session.enriched && random.chance(600)) {
      plans.push_back(RunPlan{.automationID = std::string(kEnrichedWorkflow),
                              .trigger = AutomationTrigger::enriched,
                              .sessionIDs = {session.id},
                              .queuedAt = session.endedAt + 5 * kMinute,
                              .status = drawStatus(random),
                              .texts = {{std::nullopt, "件名: " + titleOf(session) + " のお礼\n本日はありがとうございました。"}}});
    }
  }

  // A report every four weeks (less often over a long history) on the
  // period's sessions, one text per session in a loop, and a manual look
  // back now and then. A period is reported once it is over: the last one,
  // still running when the history ends, has no report (nor look back) yet.
  const std::int64_t first = sessions->front().endedAt;
  const std::int64_t last = sessions->back().endedAt;
  const std::int64_t periodStep = std::max<std::int64_t>(kFourWeeks, (last - first) / static_cast<std::int64_t>(kSessionRunsPerWorkflow));
  // Both runs of a period, queued up to two hours after it, end within this.
  constexpr std::int64_t kReportLag = 3 * 60 * kMinute;
  std::size_t cursor = 0;
  for (std::int64_t periodStart = first; periodStart < last; periodStart += periodStep) {
    const std::int64_t periodEnd = periodStart + periodStep;
    RunPlan plan{.automationID = std::string(kScheduledWorkflow),
                 .trigger = AutomationTrigger::scheduled,
                 .period = core::DateInterval{platform::dateFromMillisecondsSince1970(periodStart),
                                              platform::dateFromMillisecondsSince1970(periodEnd)},
                 .queuedAt = periodEnd + 60 * kMinute,
                 .status = drawStatus(random),
                 .isAfterTheHistory = periodEnd + kReportLag > last};
    while (cursor < sessions->size() && (*sessions)[cursor].endedAt < periodStart) ++cursor;
    for (std::size_t index = cursor; index < sessions->size() && (*sessions)[index].endedAt < periodEnd; ++index) {
      if (plan.foundSessionIDs.size() == 4) break;
      const auto iteration = static_cast<std::int64_t>(plan.foundSessionIDs.size());
      plan.foundSessionIDs.push_back((*sessions)[index].id);
      plan.texts.push_back({iteration, "・" + titleOf((*sessions)[index]) + ": 進み具合を確認しました"});
    }
    if (plan.texts.empty()) plan.texts.push_back({std::nullopt, "この期間の会話はありませんでした"});
    plans.push_back(std::move(plan));
    if (random.chance(250)) {
      plans.push_back(RunPlan{.automationID = std::string(kManualWorkflow),
                              .queuedAt = periodEnd + 120 * kMinute,
                              .status = drawStatus(random),
                              .texts = {{std::nullopt, "振り返り: 予定どおり進んでいます"}},
                              .isAfterTheHistory = periodEnd + kReportLag > last});
    }
  }
  std::stable_sort(plans.begin(), plans.end(),
                   [](const RunPlan& a, const RunPlan& b) { return a.queuedAt < b.queuedAt; });

  std::int64_t written = 0;
  for (const RunPlan& plan : plans) {
    if (plan.isAfterTheHistory) {
      drawWithoutWriting(random, plan);
      continue;
    }
    auto done = writeRun(store, random, plan);
    if (!done) return std::unexpected(done.error());
    written += *done ? 1 : 0;
  }

  // Runs not finished yet: two waiting in the queue and one running.
  const std::int64_t later = last + 30 * kMinute;
  for (int index = 0; index < 3; ++index) {
    const store::AutomationRunRequest request{std::string(kManualWorkflow), AutomationTrigger::manual, {},
                                              std::nullopt, false};
    auto queued = store::enqueueAutomationRun(store, request,
                                              platform::dateFromMillisecondsSince1970(later + index * kMinute));
    if (!queued) return std::unexpected(queued.error());
    if (*queued) ++written;
  }
  auto running = store::claimAutomationRun(store, platform::dateFromMillisecondsSince1970(later + 5 * kMinute));
  if (!running) return std::unexpected(running.error());
  return written;
}

}  // namespace nuvaro::bench
