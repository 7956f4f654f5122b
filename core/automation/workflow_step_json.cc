/*
 * Turns workflow steps into JSON and back, with one writer and one reader for each nested type,
 * joined by recursion: a step hands its body to a dispatch, a branch body hands on its lanes, and
 * a lane comes back to the step functions. Writing builds ordered_json trees, so the order of
 * assignment becomes the key order, and text is made only at the end. Reading looks members up by
 * name, passes a growing path down for error reports and gives up at the first failure. Most key
 * names are spelled once in the writer and again in the matching reader, so the two sides must
 * change together.
 */
#include "core/automation/workflow_step_json.h"

#include <algorithm>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/automation/workflow_json_reading.h"
#include "platform/json/reader.h"

namespace nuvaro::core {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using platform::memberPath;

// Shared by the step writer and the step reader, so the inner key cannot drift apart between them.
constexpr std::string_view kWebhookKey = "webhook";

// Only an unset optional drops the key; a text that is set but empty is still written, as "".
void putOptional(ordered_json& object, std::string_view key, const std::optional<std::string>& text) {
  if (text) object[std::string(key)] = *text;
}

// Starts from array() because a default-constructed value is null: an empty list must come out as
// [] for readBody, which requires "options" to be a list.
ordered_json textArray(const std::vector<std::string>& texts) {
  ordered_json array = ordered_json::array();
  for (const std::string& text : texts) array.push_back(text);
  return array;
}

ordered_json exitArray(const std::vector<WorkflowExit>& exits) {
  ordered_json array = ordered_json::array();
  for (WorkflowExit exit : exits) array.push_back(std::string(rawValue(exit)));
  return array;
}

// The body's keys, in writing order, added to `object`.
void putBody(ordered_json& object, const WorkflowStep::Body& body) {
  // Chooses by the type the variant holds, where readBody chooses by kind. The body type written
  // under a kind must be the one readBody builds for that kind, or the text will not read back.
  std::visit(
      [&object](const auto& value) {
        using B = std::decay_t<decltype(value)>;
        // Both query types share this branch; the type of value.query picks the session or the
        // commitment writer.
        if constexpr (std::is_same_v<B, WorkflowStep::FindSessions> ||
                      std::is_same_v<B, WorkflowStep::FindCommitments>) {
          object["query"] = toJson(value.query);
        } else if constexpr (std::is_same_v<B, WorkflowStep::Decide>) {
          object["prompt"] = value.prompt;
          object["options"] = textArray(value.options);
        } else if constexpr (std::is_same_v<B, WorkflowStep::Write>) {
          object["prompt"] = value.prompt;
        } else if constexpr (std::is_same_v<B, WorkflowStep::Filter>) {
          // An unset match leaves the key out, and readBody takes a missing key as unset, so that
          // state survives a round trip. stopsWhenEmpty is written even when false because the
          // reader requires it.
          if (value.match) object["match"] = toJson(*value.match);
          object["stopsWhenEmpty"] = value.stopsWhenEmpty;
        } else if constexpr (std::is_same_v<B, WorkflowStep::Branch>) {
          object["condition"] = toJson(value.condition);
          ordered_json lanes = ordered_json::array();
          // Each lane writes its steps through toJson(step), which comes back to this function, so
          // the call depth follows the nesting of branches.
          for (const WorkflowStep::Lane& lane : value.lanes) lanes.push_back(toJson(lane));
          object["lanes"] = std::move(lanes);
        } else if constexpr (std::is_same_v<B, WorkflowStep::Exit>) {
          object["exits"] = exitArray(value.exits);
        } else if constexpr (std::is_same_v<B, WorkflowStep::ReadConnector>) {
          object["connector"] = toJson(value.read);
        } else {
          // These two body types add no keys. The assertion stops the build for a new body type
          // until it gets a branch above or is named here as one without keys.
          static_assert(std::is_same_v<B, WorkflowStep::ForEach> || std::is_same_v<B, WorkflowStep::FindNotes>);
        }
      },
      body);
}

// Reads the body's keys from the whole step object, not from an object inside it, so `path` is the
// step's own path and nested reads extend it with their key. A failed read returns at once, so a
// half-filled body never reaches the caller.
std::expected<WorkflowStep::Body, DecodingError> readBody(WorkflowStepKind kind, const json& value,
                                                          std::string_view path) {
  switch (kind) {
    case WorkflowStepKind::findSessions: {
      // Will point into `value` instead of holding a copy, so it is good only while the parsed
      // document lives.
      const json* query = nullptr;
      NUVARO_DECODE(query, platform::requiredObject(value, "query", path));
      WorkflowStep::FindSessions body;
      NUVARO_DECODE(body.query, sessionQueryFromJson(*query, memberPath(path, "query")));
      return body;
    }
    case WorkflowStepKind::findCommitments: {
      const json* query = nullptr;
      NUVARO_DECODE(query, platform::requiredObject(value, "query", path));
      WorkflowStep::FindCommitments body;
      NUVARO_DECODE(body.query, commitmentQueryFromJson(*query, memberPath(path, "query")));
      return body;
    }
    case WorkflowStepKind::decide: {
      WorkflowStep::Decide body;
      NUVARO_DECODE(body.prompt, platform::requiredString(value, "prompt", path));
      NUVARO_DECODE(body.options, requiredElements(value, "options", path, textElement));
      return body;
    }
    case WorkflowStepKind::write: {
      WorkflowStep::Write body;
      NUVARO_DECODE(body.prompt, platform::requiredString(value, "prompt", path));
      return body;
    }
    case WorkflowStepKind::filter: {
      WorkflowStep::Filter body;
      const json* match = nullptr;
      NUVARO_DECODE(match, platform::optionalObject(value, "match", path));
      // optionalObject gives a null pointer when there is no match; body.match then stays unset,
      // which is a valid filter.
      if (match) NUVARO_DECODE(body.match, filterMatchFromJson(*match, memberPath(path, "match")));
      NUVARO_DECODE(body.stopsWhenEmpty, platform::requiredBool(value, "stopsWhenEmpty", path));
      return body;
    }
    case WorkflowStepKind::branch: {
      WorkflowStep::Branch body;
      // A condition may be a bare string or an object, so requiredObject would turn "isEmpty"
      // away. Presence is checked by hand instead, and the shape is left to
      // branchConditionFromJson. A JSON null counts as missing, and so does a `value` that is no
      // object.
      auto condition = value.is_object() ? value.find("condition") : value.end();
      if (!value.is_object() || condition == value.end() || condition->is_null()) {
        return std::unexpected(
            DecodingError(platform::JsonError{platform::JsonErrorKind::missingMember, memberPath(path, "condition")}));
      }
      NUVARO_DECODE(body.condition, branchConditionFromJson(*condition, memberPath(path, "condition")));
      NUVARO_DECODE(body.lanes, requiredElements(value, "lanes", path, laneFromJson));
      return body;
    }
    case WorkflowStepKind::exit: {
      WorkflowStep::Exit body;
      // rawValueReader makes an element reader out of the table of exit texts, so one text outside
      // the table fails the whole step.
      NUVARO_DECODE(body.exits, requiredElements(value, "exits", path, rawValueReader(kWorkflowExitRawValues)));
      return body;
    }
    case WorkflowStepKind::readConnector: {
      const json* connector = nullptr;
      NUVARO_DECODE(connector, platform::requiredObject(value, "connector", path));
      WorkflowStep::ReadConnector body;
      NUVARO_DECODE(body.read, connectorReadFromJson(*connector, memberPath(path, "connector")));
      return body;
    }
    case WorkflowStepKind::forEach:
      return WorkflowStep::ForEach{};
    case WorkflowStepKind::findNotes:
      return WorkflowStep::FindNotes{};
  }
  // Reached only when `kind` holds a number that matches no enumerator; an unknown text has
  // already failed in requiredRawValue. Leaving `default` out of the switch lets compilers warn
  // about an enumerator without a case.
  return std::unexpected(DecodingError(DecodingErrorKind::dataCorrupted, std::string(path), "unknown step kind"));
}

}  // namespace

ordered_json toJson(const WorkflowStep& step) {
  ordered_json object = ordered_json::object();
  object["id"] = step.id;
  object["kind"] = std::string(rawValue(step.kind()));
  // Body keys land in the same object as the step's own. A body key named like "id", "kind" or a
  // destination would clash, since a later assignment replaces the earlier value.
  putBody(object, step.body);
  // Walks the fixed list of destinations and not the map, so the list decides the key order, and a
  // destination left out of it would not be written.
  for (WebhookDestination destination : kAllWebhookDestinations) {
    auto address = step.webhooks.find(destination);
    if (address == step.webhooks.end()) continue;
    ordered_json webhook = ordered_json::object();
    webhook[std::string(kWebhookKey)] = address->second;
    object[std::string(rawValue(destination))] = std::move(webhook);
  }
  return object;
}

ordered_json toJson(const SessionQuery& query) {
  ordered_json object = ordered_json::object();
  if (query.period) object["period"] = toJson(*query.period);
  putOptional(object, "counterpart", query.counterpart);
  putOptional(object, "appName", query.appName);
  object["onlyWithMe"] = query.onlyWithMe;
  return object;
}

ordered_json toJson(const SessionQuery::Period& period) {
  // Seven days give {"lastDays": 7}; any other alternative falls through to "trigger". A further
  // alternative needs its own branch, or it would be written as "trigger" without notice.
  if (const auto* lastDays = std::get_if<SessionQuery::Period::LastDays>(&period.value)) {
    ordered_json object = ordered_json::object();
    object["lastDays"] = lastDays->days;
    return object;
  }
  return "trigger";
}

ordered_json toJson(const CommitmentQuery& query) {
  ordered_json object = ordered_json::object();
  if (query.owner) object["owner"] = std::string(rawValue(*query.owner));
  // The set iterates in the order of its enum values, not of their texts, so the texts are
  // gathered first and then sorted. If the set yields "b" and then "a", the array is ["a", "b"].
  // An empty set is written as [], because the reader requires the key.
  std::vector<std::string_view> groups;
  for (AssistantGroup group : query.groups) groups.push_back(rawValue(group));
  std::sort(groups.begin(), groups.end());
  ordered_json groupArray = ordered_json::array();
  for (std::string_view group : groups) groupArray.push_back(std::string(group));
  object["groups"] = std::move(groupArray);
  putOptional(object, "counterpart", query.counterpart);
  if (query.scope) object["scope"] = std::string(rawValue(*query.scope));
  return object;
}

ordered_json toJson(const WorkflowStep::FilterMatch& match) {
  ordered_json object = ordered_json::object();
  if (const auto* sessions = std::get_if<SessionQuery>(&match.value)) {
    object["sessions"] = toJson(*sessions);
  } else {
    // std::get throws when the variant holds something else, so a third alternative must get a
    // branch before this one.
    object["commitments"] = toJson(std::get<CommitmentQuery>(match.value));
  }
  return object;
}

ordered_json toJson(const WorkflowStep::BranchCondition& condition) {
  // Only a choice carries data and becomes an object; whatever else the variant holds is written
  // as "isEmpty".
  if (const auto* choice = std::get_if<WorkflowStep::BranchCondition::Choice>(&condition.value)) {
    ordered_json object = ordered_json::object();
    object["choice"] = choice->stepID;
    return object;
  }
  return "isEmpty";
}

ordered_json toJson(const WorkflowStep::Lane& lane) {
  ordered_json steps = ordered_json::array();
  for (const WorkflowStep& step : lane.steps) steps.push_back(toJson(step));
  ordered_json object = ordered_json::object();
  object["steps"] = std::move(steps);
  return object;
}

std::expected<WorkflowStep, DecodingError> workflowStepFromJson(const json& value, std::string_view path) {
  WorkflowStep step;
  NUVARO_DECODE(step.id, platform::requiredString(value, "id", path));
  // A starting value only, since the macro assigns to an existing variable. It is replaced, or the
  // function returns, before readBody uses it to select the keys.
  WorkflowStepKind kind = WorkflowStepKind::forEach;
  NUVARO_DECODE(kind, requiredRawValue(value, "kind", path, kWorkflowStepKindRawValues));
  NUVARO_DECODE(step.body, readBody(kind, value, path));
  for (WebhookDestination destination : kAllWebhookDestinations) {
    const std::string key(rawValue(destination));
    const json* webhook = nullptr;
    NUVARO_DECODE(webhook, platform::optionalObject(value, key, path));
    if (!webhook) continue;
    // operator[] creates the entry, and this line is reached only for a destination whose object
    // was found. {"slack": {"webhook": "x"}} therefore gives a map with one entry, and a null or
    // missing key adds none.
    NUVARO_DECODE(step.webhooks[destination], platform::requiredString(*webhook, kWebhookKey, memberPath(path, key)));
  }
  return step;
}

std::expected<SessionQuery, DecodingError> sessionQueryFromJson(const json& value, std::string_view path) {
  SessionQuery query;
  NUVARO_DECODE(query.onlyWithMe, platform::requiredBool(value, "onlyWithMe", path));
  // Looked up by hand because a period may be a string or an object; null and missing both leave
  // query.period unset.
  auto period = value.find("period");
  if (period != value.end() && !period->is_null()) {
    NUVARO_DECODE(query.period, sessionQueryPeriodFromJson(*period, memberPath(path, "period")));
  }
  NUVARO_DECODE(query.counterpart, platform::optionalString(value, "counterpart", path));
  NUVARO_DECODE(query.appName, platform::optionalString(value, "appName", path));
  return query;
}

std::expected<SessionQuery::Period, DecodingError> sessionQueryPeriodFromJson(const json& value,
                                                                              std::string_view path) {
  // The type test has to come first: get_ref borrows the stored string without a copy and throws
  // for any other type.
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    if (text == "trigger") return SessionQuery::Period::trigger();
    return std::unexpected(unknownValueError(text, path));
  }
  // Runs before the number is read, so an object with the wrong key gets the one-key error and not
  // one about a missing "lastDays".
  if (auto key = oneKnownKey(value, {"lastDays"}, path); !key) return std::unexpected(std::move(key.error()));
  std::int64_t days = 0;
  NUVARO_DECODE(days, platform::requiredWholeNumber(value, "lastDays", path));
  return SessionQuery::Period::lastDays(days);
}

std::expected<CommitmentQuery, DecodingError> commitmentQueryFromJson(const json& value, std::string_view path) {
  CommitmentQuery query;
  NUVARO_DECODE(query.owner, optionalRawValue(value, "owner", path, kActionOwnerRawValues));
  std::vector<AssistantGroup> groups;
  NUVARO_DECODE(groups, requiredElements(value, "groups", path, rawValueReader(kAssistantGroupRawValues)));
  // The set drops repeats: a list that names one group twice reads as a single group and is
  // written back once.
  query.groups = std::set<AssistantGroup>(groups.begin(), groups.end());
  NUVARO_DECODE(query.counterpart, platform::optionalString(value, "counterpart", path));
  NUVARO_DECODE(query.scope, optionalRawValue(value, "scope", path, kCommitmentQueryScopeRawValues));
  return query;
}

std::expected<WorkflowStep::FilterMatch, DecodingError> filterMatchFromJson(const json& value, std::string_view path) {
  std::string key;
  NUVARO_DECODE(key, oneKnownKey(value, {"sessions", "commitments"}, path));
  const json* query = nullptr;
  NUVARO_DECODE(query, platform::requiredObject(value, key, path));
  // `key` is one of the two names given to oneKnownKey, so whatever is not "sessions" is
  // "commitments". A third name would need its own branch ahead of the fall-through.
  if (key == "sessions") {
    SessionQuery sessions;
    NUVARO_DECODE(sessions, sessionQueryFromJson(*query, memberPath(path, key)));
    return WorkflowStep::FilterMatch::sessions(std::move(sessions));
  }
  CommitmentQuery commitments;
  NUVARO_DECODE(commitments, commitmentQueryFromJson(*query, memberPath(path, key)));
  return WorkflowStep::FilterMatch::commitments(std::move(commitments));
}

std::expected<WorkflowStep::BranchCondition, DecodingError> branchConditionFromJson(const json& value,
                                                                                    std::string_view path) {
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    if (text == "isEmpty") return WorkflowStep::BranchCondition::isEmpty();
    return std::unexpected(unknownValueError(text, path));
  }
  // The step id that follows is taken as it stands; it is not looked up among the workflow's steps
  // here.
  if (auto key = oneKnownKey(value, {"choice"}, path); !key) return std::unexpected(std::move(key.error()));
  std::string stepID;
  NUVARO_DECODE(stepID, platform::requiredString(value, "choice", path));
  return WorkflowStep::BranchCondition::choice(std::move(stepID));
}

std::expected<WorkflowStep::Lane, DecodingError> laneFromJson(const json& value, std::string_view path) {
  WorkflowStep::Lane lane;
  // Closes the recursion with readBody: one bad step deep inside a lane fails every lane and step
  // around it.
  NUVARO_DECODE(lane.steps, requiredElements(value, "steps", path, workflowStepFromJson));
  return lane;
}

std::expected<std::string, platform::JsonWriteError> encodeWorkflowSteps(const std::vector<WorkflowStep>& steps) {
  ordered_json array = ordered_json::array();
  for (const WorkflowStep& step : steps) array.push_back(toJson(step));
  // Sorting has to stay off to keep the order in which the writers added their keys; sorted,
  // "connector" would come before "id". No steps at all give an empty array.
  return platform::writeJson(array, {.sortedKeys = false});
}

std::expected<std::vector<WorkflowStep>, DecodingError> decodeWorkflowSteps(std::string_view text) {
  // Plain json, which does not keep key order, is enough here because the readers find members by
  // name. The document must outlive the decoding, as the readers hold pointers into it.
  json document;
  NUVARO_DECODE(document, platform::parseJson(text));
  return decodeElements(document, "", workflowStepFromJson);
}

}  // namespace nuvaro::core
