/*
 * Compares and converts the items handed from step to step. Writing takes the key from the
 * variant's active case; reading first lets oneKnownKey settle the key, which then decides whether
 * a string or an array of strings is expected. The key names are spelled out in both functions and
 * must match, or written items no longer read back.
 */
#include "core/automation/workflow_items.h"

#include <type_traits>
#include <utility>

#include "core/automation/workflow_json_reading.h"
#include "platform/json/reader.h"
#include "platform/text/canonical_text.h"
#include "platform/text/normalization.h"

namespace nuvaro::core {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

ordered_json textArray(const std::vector<std::string>& texts) {
  // Starting from array() makes an empty list [] where a default-constructed value would be null.
  ordered_json array = ordered_json::array();
  for (const std::string& text : texts) array.push_back(text);
  return array;
}

}  // namespace

// Ids compare by canonical equivalence, so é as one code point equals e plus a combining accent.
// The variant compares its case first, so sessions and notes with the same ids stay unequal.
bool WorkflowItems::Sessions::operator==(const Sessions& other) const { return platform::canonicallyEqualLists(ids, other.ids); }
bool WorkflowItems::Commitments::operator==(const Commitments& other) const { return platform::canonicallyEqualLists(ids, other.ids); }
bool WorkflowItems::Text::operator==(const Text& other) const { return platform::canonicallyEqual(text, other.text); }
bool WorkflowItems::Notes::operator==(const Notes& other) const { return platform::canonicallyEqualLists(ids, other.ids); }

ordered_json toJson(const WorkflowItems& items) {
  ordered_json object = ordered_json::object();
  std::visit(
      [&object](const auto& value) {
        using V = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<V, WorkflowItems::Sessions>) {
          object["sessions"] = textArray(value.ids);
        } else if constexpr (std::is_same_v<V, WorkflowItems::Commitments>) {
          object["commitments"] = textArray(value.ids);
        } else if constexpr (std::is_same_v<V, WorkflowItems::Text>) {
          object["text"] = value.text;
        } else {
          // Stops compilation if a fifth case is added, which would otherwise be written as notes.
          static_assert(std::is_same_v<V, WorkflowItems::Notes>);
          object["notes"] = textArray(value.ids);
        }
      },
      items.value);
  return object;
}

std::expected<WorkflowItems, DecodingError> workflowItemsFromJson(const json& value, std::string_view path) {
  std::string key;
  NUVARO_DECODE(key, oneKnownKey(value, {"sessions", "commitments", "text", "notes"}, path));
  if (key == "text") {
    std::string text;
    NUVARO_DECODE(text, platform::requiredString(value, key, path));
    return WorkflowItems::text(std::move(text));
  }
  std::vector<std::string> ids;
  NUVARO_DECODE(ids, requiredElements(value, key, path, textElement));
  if (key == "sessions") return WorkflowItems::sessions(std::move(ids));
  if (key == "commitments") return WorkflowItems::commitments(std::move(ids));
  // Only notes is left here; a name added to the list above needs its own branch, or it would be
  // read as notes.
  return WorkflowItems::notes(std::move(ids));
}

}  // namespace nuvaro::core
