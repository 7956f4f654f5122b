/*
 * Translates between the answer turn's types and the runtime's. chatMessages and toolSpecification
 * build the model's input, and wireToolCall turns a recognised call back into the wire form. JSON
 * held as text is parsed without exceptions and falls back to an empty object, so one malformed
 * field does not end the turn.
 */
#include "worker/engines/answer/local_model_input.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "platform/uuid/uuid.h"

namespace nuvaro::worker {
namespace {

using json = nlohmann::ordered_json;

// 2^63: the first double above the signed 64-bit range (which ends at 2^63 - 1).
constexpr double kInt64Bound = 9223372036854775808.0;

ChatMessage::Role chatRole(AssistantMessage::Role role) {
  switch (role) {
    case AssistantMessage::Role::system:
      return ChatMessage::Role::system;
    case AssistantMessage::Role::user:
      return ChatMessage::Role::user;
    case AssistantMessage::Role::assistant:
      return ChatMessage::Role::assistant;
    case AssistantMessage::Role::tool:
      return ChatMessage::Role::tool;
  }
  // A value matching none of the cases counts as a user message.
  return ChatMessage::Role::user;
}

ChatToolCall chatToolCall(const ToolCall& call) {
  json arguments = json::parse(call.argumentsJSON, nullptr, false);
  // Covers both text that does not parse and valid JSON of another kind, such as "[1]".
  if (!arguments.is_object()) arguments = json::object();
  return ChatToolCall{call.name, std::move(arguments), call.id};
}

// Rebuilds the value recursively, so the number and null rules hold at any depth; object keys keep
// their order.
json converted(const json& value) {
  switch (value.type()) {
    case json::value_t::object: {
      json object = json::object();
      for (const auto& [key, element] : value.items()) object[key] = converted(element);
      return object;
    }
    case json::value_t::array: {
      json array = json::array();
      for (const auto& element : value) array.push_back(converted(element));
      return array;
    }
    case json::value_t::string:
    case json::value_t::boolean:
    case json::value_t::number_integer:
      return value;
    // The JSON parser stores non-negative integers as unsigned, so a plain 5 arrives here and
    // leaves as a signed 5. 2^63 does not fit and becomes a double.
    case json::value_t::number_unsigned: {
      const auto number = value.get<std::uint64_t>();
      if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(number);
      }
      return static_cast<double>(number);
    }
    case json::value_t::number_float: {
      const double number = value.get<double>();
      // A whole number outside the signed 64-bit range has no integer: it stays a double.
      if (std::round(number) == number && number >= -kInt64Bound && number < kInt64Bound) {
        return static_cast<std::int64_t>(number);
      }
      return number;
    }
    default:
      return "";  // null
  }
}

}  // namespace

std::vector<ChatMessage> chatMessages(const AssistantTurn& turn) {
  std::vector<ChatMessage> messages;
  messages.reserve(turn.messages.size());
  for (const AssistantMessage& message : turn.messages) {
    ChatMessage chat{chatRole(message.role), message.content, std::nullopt, std::nullopt};
    if (message.role == AssistantMessage::Role::assistant && !message.toolCalls.empty()) {
      // Creates the list only when there are calls, so it is never present but empty.
      chat.toolCalls.emplace();
      for (const ToolCall& call : message.toolCalls) chat.toolCalls->push_back(chatToolCall(call));
    }
    if (message.role == AssistantMessage::Role::tool) chat.toolCallID = message.toolCallID;
    messages.push_back(std::move(chat));
  }
  return messages;
}

json toolSpecification(const ToolSpec& tool) {
  // The JSON library reads a braced list of pairs that start with a string as an object, so the
  // nesting of the braces decides the shape.
  return json{{"type", "function"},
              {"function", {{"name", tool.name}, {"description", tool.description}, {"parameters", schemaParameters(tool.schemaJSON)}}}};
}

json schemaParameters(std::string_view schemaJSON) {
  const json parsed = json::parse(schemaJSON, nullptr, false);
  // Must come before the conversion, which would turn a discarded value into "" instead of an
  // object.
  if (parsed.is_discarded()) return json::object();
  return converted(parsed);
}

ToolCall wireToolCall(const ChatToolCall& call) {
  std::string arguments;
  try {
    arguments = call.arguments.dump();
  } catch (const json::exception&) {
    arguments = "{}";  // text that is not UTF-8 has no JSON form
  }
  // Only a missing id is filled in; since the UUID is random, converting the same call twice gives
  // two ids.
  std::string id = call.id ? *call.id : platform::UUID::random().text();
  return ToolCall{std::move(id), call.name, std::move(arguments)};
}

}  // namespace nuvaro::worker
