// The workflow results tool: finished runs of the workflows the settings
// name, newest start first, with the texts their exits delivered.
#include <algorithm>
#include <cstddef>
#include <utility>
#include <variant>

#include "platform/json/reader.h"
#include "platform/text/graphemes.h"
#include "retrieval/tools/budgeted_paging.h"
#include "retrieval/tools/call_reads.h"
#include "retrieval/tools/read_store.h"
#include "retrieval/tools/retrieval_tools.h"
#include "store/writer/workflow_run_log.h"

namespace nuvaro::retrieval {
namespace {

// A record with the position of the run it came from, for the cursor.
struct BuiltRecord {
  WorkflowResultRecord record;
  store::Position position;
};

std::int64_t characters(std::string_view text) { return static_cast<std::int64_t>(platform::graphemeCount(text)); }

// What one run costs of the page's budget: its name and all its texts.
std::int64_t runCost(const WorkflowResultRecord& record) {
  std::int64_t cost = characters(record.workflowName);
  for (const auto& text : record.texts) cost += characters(text.text);
  return cost;
}

// The record of a run, or none when its workflow is not named, its log did
// not decode, or it lacks a start or an end.
std::optional<WorkflowResultRecord> recordOf(const store::WorkflowResultRun& found,
                                             const std::map<std::string, std::string>& names) {
  const store::AutomationRun& run = found.run;
  const auto name = names.find(run.automationID);
  if (name == names.end() || !run.stepLog || !run.startedAt || !run.endedAt) return std::nullopt;
  WorkflowResultRecord record{
      .runID = run.id,
      .workflowID = run.automationID,
      .workflowName = name->second,
      .startedAt = *run.startedAt,
      .endedAt = *run.endedAt,
      .status = std::string(core::rawValue(run.status)),
      .sessionIDs = found.sessionIDs,
      .texts = {},
      .truncated = false,
  };
  if (!run.isResultCleared) {
    for (auto& output : store::exitSourceOutputs(*run.stepLog)) {
      record.texts.push_back(WorkflowTextRecord{output.iteration, std::move(output.text)});
    }
  }
  return record;
}

// Cuts the texts of a record that alone is over the budget: after the name,
// each text keeps as many characters as remain, and the remainder shrinks by
// the text's full length. The remainder is signed: a name as long as the
// budget, or longer, leaves no text at all.
void cutToBudget(WorkflowResultRecord& record, std::int64_t budget) {
  std::int64_t remaining = budget - characters(record.workflowName);
  std::vector<WorkflowTextRecord> cut;
  for (const auto& text : record.texts) {
    if (remaining <= 0) break;
    cut.push_back(WorkflowTextRecord{
        text.iteration, std::string(platform::graphemePrefix(text.text, static_cast<std::size_t>(remaining)))});
    remaining -= characters(text.text);
  }
  record.texts = std::move(cut);
  record.truncated = true;
}

}  // namespace

std::map<std::string, std::string> RetrievalTools::workflowNames() const {
  std::map<std::string, std::string> names;
  const auto& automations = reader.settings().settings.automations;
  if (!automations) return names;
  auto parsed = platform::parseJson(*automations);
  if (!parsed || !parsed->is_array()) return names;
  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& element : *parsed) {
    if (!element.is_object()) return names;
    const auto id = element.find("id");
    const auto name = element.find("name");
    if (id == element.end() || !id->is_string() || name == element.end() || !name->is_string()) return names;
    entries.emplace_back(id->get<std::string>(), name->get<std::string>());
  }
  // The first entry of an id keeps its name.
  for (auto& [id, name] : entries) names.try_emplace(std::move(id), std::move(name));
  return names;
}

std::expected<ToolPage<WorkflowResultRecord>, ToolError> RetrievalTools::listWorkflowResults(
    const WorkflowResultArguments& arguments) const {
  if (!std::holds_alternative<core::RetrievalScope::All>(scope.value)) return ToolPage<WorkflowResultRecord>{};
  auto interval = parsePeriod(arguments.period);
  if (!interval) return std::unexpected(interval.error());
  auto after = decodeCursor(arguments.cursor, kListWorkflowResultsCursorTag);
  if (!after) return std::unexpected(after.error());
  store::WorkflowResultMatch match{.interval = *interval, .after = *after, .limit = 0};
  auto found = readSharedRows(reads.get(), "workflowResults", oneMoreRow(itemLimit), [&](std::int64_t rows) {
    match.limit = rows;
    return readStore([&] { return reader.workflowResults(match); });
  });
  if (!found) return std::unexpected(found.error());
  auto read = readOnce(reads.get(), "workflowNames",
                       [&] { return std::expected<std::map<std::string, std::string>, ToolError>(workflowNames()); });
  const auto& names = *read;

  const auto& runs = (*found)->items;
  const std::size_t candidates = std::min(runs.size(), static_cast<std::size_t>(std::max<std::int64_t>(itemLimit, 0)));
  std::vector<BuiltRecord> built;
  for (std::size_t index = 0; index < candidates; ++index) {
    if (auto record = recordOf(runs[index], names)) built.push_back({std::move(*record), runs[index].position});
  }
  const std::size_t kept = keptRowCount(built, itemLimit, characterBudget,
                                        [](const BuiltRecord& row) { return runCost(row.record); });

  ToolPage<WorkflowResultRecord> page;
  if (kept < built.size()) {
    const auto& last = built[kept - 1].position;
    page.nextCursor = encodeCursor(kListWorkflowResultsCursorTag, last.time, last.tiebreak);
  } else if (candidates > 0 && runs.size() > candidates) {
    // Past every candidate, skipped runs included, so the next page does not
    // read them again.
    const auto& last = runs[candidates - 1].position;
    page.nextCursor = encodeCursor(kListWorkflowResultsCursorTag, last.time, last.tiebreak);
  }
  for (std::size_t index = 0; index < kept; ++index) {
    WorkflowResultRecord record = std::move(built[index].record);
    if (runCost(record) > characterBudget) cutToBudget(record, characterBudget);
    page.items.push_back(std::move(record));
  }
  return page;
}

}  // namespace nuvaro::retrieval
