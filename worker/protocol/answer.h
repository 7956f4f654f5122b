// The answer wire types: one answer turn, its messages and tools, the reply
// (tool calls or the final answer), the answer model choice, and answers
// produced elsewhere.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "worker/protocol/answer_failure.h"
#include "worker/protocol/enrichment.h"
#include "worker/protocol/wire_coding.h"

namespace nuvaro::worker {

struct ToolCall {
  std::string id;
  std::string name;
  std::string argumentsJSON;  // the text of a JSON object
  bool operator==(const ToolCall& other) const;
};

struct ToolSpec {
  std::string name;
  std::string description;
  std::string schemaJSON;
  bool operator==(const ToolSpec& other) const;
};

struct AssistantMessage {
  enum class Role { system, user, assistant, tool };

  Role role = Role::user;
  std::string content;
  std::optional<std::string> toolCallID;  // on a tool message
  std::vector<ToolCall> toolCalls;        // on an assistant message; empty otherwise
  std::optional<std::string> providerItemsJSON;
  bool operator==(const AssistantMessage& other) const;
};

inline constexpr platform::RawValueTable<AssistantMessage::Role, 4> kAssistantRoleRawValues{{
    {AssistantMessage::Role::system, "system"},
    {AssistantMessage::Role::user, "user"},
    {AssistantMessage::Role::assistant, "assistant"},
    {AssistantMessage::Role::tool, "tool"},
}};

struct AssistantTurn {
  std::string id;  // answer chunks and cancellation name the turn by it
  std::vector<AssistantMessage> messages;
  std::vector<ToolSpec> tools;
  std::int64_t maxOutputTokens = 0;
  std::string language;  // absent or null reads as "ja"; never checked
  bool operator==(const AssistantTurn& other) const;

  // The JSON document (all five keys).
  WireResult<std::string> encoded() const;
  // The value of a JSON document; fails on anything the wire rules refuse.
  static WireResult<AssistantTurn> decode(std::string_view bytes);
};

// toolCalls(calls, providerItemsJSON) | answer(text), written as a one-key
// object: {"toolCalls":{"_0":[...],"providerItemsJSON":"..."}} or
// {"answer":{"_0":"..."}}.
struct AssistantReply {
  struct ToolCalls {
    std::vector<ToolCall> calls;
    std::optional<std::string> providerItemsJSON;
    bool operator==(const ToolCalls& other) const;
  };
  struct Answer {
    std::string text;
    bool operator==(const Answer& other) const;
  };
  std::variant<ToolCalls, Answer> value;
  bool operator==(const AssistantReply& other) const = default;

  static AssistantReply toolCalls(std::vector<ToolCall> calls, std::optional<std::string> providerItemsJSON = std::nullopt) {
    return {ToolCalls{std::move(calls), std::move(providerItemsJSON)}};
  }
  static AssistantReply answer(std::string text) { return {Answer{std::move(text)}}; }

  WireResult<std::string> encoded() const;
  // Fails with kInvalidNumberOfKeys unless exactly one of the two case keys is present.
  static WireResult<AssistantReply> decode(std::string_view bytes);

  static Json toWire(const AssistantReply& reply);
  static WireResult<AssistantReply> fromWire(const Json& value, std::string_view path);
};

struct AnswerModelChoice {
  std::string id;
  URL directory;  // the folder of the model's files
  bool operator==(const AnswerModelChoice& other) const;

  WireResult<std::string> encoded() const;
  static WireResult<AnswerModelChoice> decode(std::string_view bytes);
};

// An answer produced elsewhere than in the worker; it has no JSON form.
struct DelegatedAnswer {
  std::string text;
  std::vector<std::string> toolResults;
  bool operator==(const DelegatedAnswer& other) const;
};

template <>
struct WireRawValues<AssistantMessage::Role> {
  static constexpr const auto& table = kAssistantRoleRawValues;
};
template <>
struct WireRecord<ToolCall> {
  static constexpr auto fields = std::tuple{requiredField("id", &ToolCall::id), requiredField("name", &ToolCall::name),
                                            requiredField("argumentsJSON", &ToolCall::argumentsJSON)};
};
template <>
struct WireRecord<ToolSpec> {
  static constexpr auto fields = std::tuple{requiredField("name", &ToolSpec::name),
                                            requiredField("description", &ToolSpec::description),
                                            requiredField("schemaJSON", &ToolSpec::schemaJSON)};
};
template <>
struct WireRecord<AssistantMessage> {
  static constexpr auto fields = std::tuple{
      requiredField("role", &AssistantMessage::role), requiredField("content", &AssistantMessage::content),
      optionalField("toolCallID", &AssistantMessage::toolCallID), requiredField("toolCalls", &AssistantMessage::toolCalls),
      optionalField("providerItemsJSON", &AssistantMessage::providerItemsJSON)};
};
template <>
struct WireRecord<AssistantTurn> {
  static constexpr auto fields = std::tuple{
      requiredField("id", &AssistantTurn::id), requiredField("messages", &AssistantTurn::messages),
      requiredField("tools", &AssistantTurn::tools), requiredField("maxOutputTokens", &AssistantTurn::maxOutputTokens),
      defaultedField("language", &AssistantTurn::language, &defaultLanguage)};
};
template <>
struct WireRecord<AssistantReply::ToolCalls> {
  using ToolCalls = AssistantReply::ToolCalls;
  static constexpr auto fields = std::tuple{requiredField("_0", &ToolCalls::calls),
                                            optionalField("providerItemsJSON", &ToolCalls::providerItemsJSON)};
};
template <>
struct WireRecord<AssistantReply::Answer> {
  static constexpr auto fields = std::tuple{requiredField("_0", &AssistantReply::Answer::text)};
};
template <>
struct WireRecord<AnswerModelChoice> {
  static constexpr auto fields =
      std::tuple{requiredField("id", &AnswerModelChoice::id), requiredField("directory", &AnswerModelChoice::directory)};
};

}  // namespace nuvaro::worker
