// The JSON of workflow steps: one flat object per step whose "kind" selects
// the other keys, the queries, filter matches, branch conditions and lanes
// inside it, and a workflow (a list of steps) as JSON text.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/assistant/decoding_error.h"
#include "core/automation/workflow_step.h"
#include "platform/json/writer.h"

namespace nuvaro::core {

// Writers. Keys come in this order: "id", "kind", the body's keys ("query";
// "prompt", "options"; "match", "stopsWhenEmpty"; "condition", "lanes";
// "exits"; "connector"), then "slack" and "discord", each holding
// {"webhook": address} and only when the step has an address for it. Absent
// optional values are left out, never written as null. A commitment query's
// groups are written sorted by raw text, so equal sets give equal text.
nlohmann::ordered_json toJson(const WorkflowStep& step);
nlohmann::ordered_json toJson(const SessionQuery& query);
nlohmann::ordered_json toJson(const SessionQuery::Period& period);  // "trigger" or {"lastDays": n}
nlohmann::ordered_json toJson(const CommitmentQuery& query);
nlohmann::ordered_json toJson(const WorkflowStep::FilterMatch& match);  // {"sessions": …} or {"commitments": …}
nlohmann::ordered_json toJson(const WorkflowStep::BranchCondition& condition);  // "isEmpty" or {"choice": id}
nlohmann::ordered_json toJson(const WorkflowStep::Lane& lane);                  // {"steps": […]}

// Readers. A step reads "id", "kind" and the keys of its kind only; keys of
// other kinds and unknown keys are ignored. A "slack" or "discord" key that
// is present and not null must hold an object with a "webhook" text.
// Failures: a required key missing is keyNotFound; a value of the wrong
// JSON type typeMismatch; a text that names no kind, exit, group, owner or
// scope dataCorrupted; a period or condition string other than "trigger" or
// "isEmpty" dataCorrupted with "unknown value <string>"; a one-key object
// (period, match, condition) that breaks the one-key rule dataCorrupted with
// "expected one known key"; inside "connector" the strict connector rules.
// Errors never carry a webhook address.
std::expected<WorkflowStep, DecodingError> workflowStepFromJson(const nlohmann::json& value,
                                                                std::string_view path = {});
std::expected<SessionQuery, DecodingError> sessionQueryFromJson(const nlohmann::json& value,
                                                                std::string_view path = {});
std::expected<SessionQuery::Period, DecodingError> sessionQueryPeriodFromJson(const nlohmann::json& value,
                                                                              std::string_view path = {});
std::expected<CommitmentQuery, DecodingError> commitmentQueryFromJson(const nlohmann::json& value,
                                                                      std::string_view path = {});
std::expected<WorkflowStep::FilterMatch, DecodingError> filterMatchFromJson(const nlohmann::json& value,
                                                                            std::string_view path = {});
std::expected<WorkflowStep::BranchCondition, DecodingError> branchConditionFromJson(const nlohmann::json& value,
                                                                                    std::string_view path = {});
std::expected<WorkflowStep::Lane, DecodingError> laneFromJson(const nlohmann::json& value, std::string_view path = {});

// A workflow as compact JSON text: an array of step objects, keys in the
// writing order above, "/" escaped. Fails only for a text that is not valid
// UTF-8.
std::expected<std::string, platform::JsonWriteError> encodeWorkflowSteps(const std::vector<WorkflowStep>& steps);
// Reads such text; text that is not JSON is dataCorrupted, a top level that
// is no array typeMismatch, and a step that does not read fails the whole.
std::expected<std::vector<WorkflowStep>, DecodingError> decodeWorkflowSteps(std::string_view text);

}  // namespace nuvaro::core
