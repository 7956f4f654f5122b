// What flows from one workflow step to the next: sessions, commitments or
// notes by id, or a piece of written text; and its one-key JSON.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/assistant/decoding_error.h"

namespace nuvaro::core {

// Equal when the same case with equal values: texts by canonical
// equivalence, id lists element by element in order.
struct WorkflowItems {
  struct Sessions {
    std::vector<std::string> ids;
    bool operator==(const Sessions& other) const;
  };
  struct Commitments {
    std::vector<std::string> ids;
    bool operator==(const Commitments& other) const;
  };
  struct Text {
    std::string text;
    bool operator==(const Text& other) const;
  };
  struct Notes {
    std::vector<std::string> ids;
    bool operator==(const Notes& other) const;
  };

  std::variant<Sessions, Commitments, Text, Notes> value;

  static WorkflowItems sessions(std::vector<std::string> ids) { return {Sessions{std::move(ids)}}; }
  static WorkflowItems commitments(std::vector<std::string> ids) { return {Commitments{std::move(ids)}}; }
  static WorkflowItems text(std::string text) { return {Text{std::move(text)}}; }
  static WorkflowItems notes(std::vector<std::string> ids) { return {Notes{std::move(ids)}}; }

  // True for the text case, whose content a cleared run log drops.
  bool isText() const { return std::holds_alternative<Text>(value); }

  bool operator==(const WorkflowItems&) const = default;
};

// An object with exactly one key, the case name, holding the value directly:
// {"sessions": [ids]}, {"commitments": [ids]}, {"notes": [ids]} or
// {"text": "…"}.
nlohmann::ordered_json toJson(const WorkflowItems& items);

// Reads that form. An object without exactly one key, or whose key is not one
// of the four, is dataCorrupted with "expected one known key"; a value of the
// wrong type is typeMismatch; a non-object typeMismatch.
std::expected<WorkflowItems, DecodingError> workflowItemsFromJson(const nlohmann::json& value,
                                                                  std::string_view path = {});

}  // namespace nuvaro::core
