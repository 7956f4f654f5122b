// The records of the workflow results tool: its arguments, one finished run
// with the texts it delivered, and their JSON forms.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "platform/time/date.h"
#include "retrieval/tools/record_json.h"
#include "retrieval/tools/tool_page.h"

namespace nuvaro::retrieval {

struct WorkflowResultArguments {
  std::optional<std::string> period{};  // a period expression; runs that started within it
  std::optional<std::string> cursor{};  // the nextCursor of a previous page
  bool operator==(const WorkflowResultArguments&) const = default;
};

// One text a run delivered through an exit.
struct WorkflowTextRecord {
  std::optional<std::int64_t> iteration{};  // the loop iteration of the step that wrote it
  std::string text{};                       // possibly cut to the budget
  bool operator==(const WorkflowTextRecord&) const = default;
};

// One finished run of a workflow the settings name.
struct WorkflowResultRecord {
  std::string runID{};
  std::string workflowID{};
  std::string workflowName{};
  platform::Date startedAt = 0;
  platform::Date endedAt = 0;
  std::string status{};  // the stored word: "completed", "failed" or "timeout" for listed runs
  std::vector<std::string> sessionIDs{};
  std::vector<WorkflowTextRecord> texts{};
  bool truncated = false;  // texts were cut to fit the character budget
  bool operator==(const WorkflowResultRecord&) const = default;
};

template <>
struct WorkflowResultToolItem<WorkflowResultRecord> : std::true_type {};

// Keyed JSON in field order; "iteration" only when set, every field of the
// run record always. Fails when a date cannot be written in `dates`.
std::expected<nlohmann::ordered_json, platform::JsonWriteError> toJson(const WorkflowTextRecord& record,
                                                                       const RecordDateForm& dates);
std::expected<nlohmann::ordered_json, platform::JsonWriteError> toJson(const WorkflowResultRecord& record,
                                                                       const RecordDateForm& dates);

// The same forms written straight as text under `form` (see RecordText).
std::expected<std::string, platform::JsonWriteError> toText(const WorkflowTextRecord& record,
                                                            const RecordTextForm& form);
std::expected<std::string, platform::JsonWriteError> toText(const WorkflowResultRecord& record,
                                                            const RecordTextForm& form);

// The records a JSON object holds; "iteration" is optional, every run field
// required. Fails with the first member that is missing or of the wrong type.
std::expected<WorkflowTextRecord, platform::JsonError> workflowTextRecordFromJson(const nlohmann::json& value,
                                                                                  std::string_view path = {});
std::expected<WorkflowResultRecord, platform::JsonError> workflowResultRecordFromJson(const nlohmann::json& value,
                                                                                      const RecordDateForm& dates,
                                                                                      std::string_view path = {});

}  // namespace nuvaro::retrieval
