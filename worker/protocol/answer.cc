/*
 * Compares the answer types and turns them into JSON and back. Plain records are compared and
 * coded through the field lists declared beside them. A reply is a choice of two, so toWire wraps
 * its record in an object keyed by the case, and fromWire finds that key first and then decodes
 * the record under it.
 */
#include "worker/protocol/answer.h"

#include <array>

namespace nuvaro::worker {
namespace {

// The positions matter to both directions: 0 is the tool calls and 1 the answer in toWire and
// fromWire alike.
constexpr std::array<std::string_view, 2> kReplyCases{"toolCalls", "answer"};

}  // namespace

bool ToolCall::operator==(const ToolCall& other) const { return recordEqual(*this, other); }
bool ToolSpec::operator==(const ToolSpec& other) const { return recordEqual(*this, other); }
bool AssistantMessage::operator==(const AssistantMessage& other) const { return recordEqual(*this, other); }
bool AssistantTurn::operator==(const AssistantTurn& other) const { return recordEqual(*this, other); }
bool AssistantReply::ToolCalls::operator==(const ToolCalls& other) const { return recordEqual(*this, other); }
bool AssistantReply::Answer::operator==(const Answer& other) const { return recordEqual(*this, other); }
bool AnswerModelChoice::operator==(const AnswerModelChoice& other) const { return recordEqual(*this, other); }
// This type has no field list for recordEqual to walk, so a field added to it must be added here
// by hand.
bool DelegatedAnswer::operator==(const DelegatedAnswer& other) const {
  return wireEqual(text, other.text) && wireEqual(toolResults, other.toolResults);
}

Json AssistantReply::toWire(const AssistantReply& reply) {
  if (const auto* calls = std::get_if<ToolCalls>(&reply.value)) return encodeCase(kReplyCases[0], encodeRecord(*calls));
  return encodeCase(kReplyCases[1], encodeRecord(std::get<Answer>(reply.value)));
}

WireResult<AssistantReply> AssistantReply::fromWire(const Json& value, std::string_view path) {
  auto found = decodeCase(value, path, kReplyCases);
  if (!found) return std::unexpected(std::move(found.error()));
  const auto& [index, values] = *found;
  // Errors from the record decoders carry this longer path, so they point inside the case and not
  // just at the reply.
  const std::string casePath = platform::memberPath(path, kReplyCases[index]);
  if (index == 0) {
    auto calls = decodeRecord<ToolCalls>(*values, casePath);
    if (!calls) return std::unexpected(std::move(calls.error()));
    return AssistantReply{std::move(*calls)};
  }
  // An index other than 0 is taken as the answer, so a third case would need its own branch above.
  auto answer = decodeRecord<Answer>(*values, casePath);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return AssistantReply{std::move(*answer)};
}

WireResult<std::string> AssistantTurn::encoded() const { return encodeDocument(*this); }
WireResult<AssistantTurn> AssistantTurn::decode(std::string_view bytes) { return decodeDocument<AssistantTurn>(bytes); }
WireResult<std::string> AssistantReply::encoded() const { return encodeDocument(*this); }
WireResult<AssistantReply> AssistantReply::decode(std::string_view bytes) { return decodeDocument<AssistantReply>(bytes); }
WireResult<std::string> AnswerModelChoice::encoded() const { return encodeDocument(*this); }
WireResult<AnswerModelChoice> AnswerModelChoice::decode(std::string_view bytes) {
  return decodeDocument<AnswerModelChoice>(bytes);
}

}  // namespace nuvaro::worker
