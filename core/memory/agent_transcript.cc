/*
 * Turns the bytes of a JSON-lines log into user turns, each paired with the head of the reply
 * before it. The log is first split into objects, then a walk specific to the tool runs over them
 * in file order, remembering the latest reply and attaching it to the next user text. Both walks
 * share the same text extraction and cleaning, and a text that cleans to nothing yields no turn.
 * No result means the log was not one to read, while an empty list means it was read without a
 * usable turn.
 */
#include "core/memory/agent_transcript.h"

#include <string>

#include "core/memory/tag_blocks.h"
#include "platform/json/reader.h"
#include "platform/text/graphemes.h"
#include "platform/text/trimming.h"
#include "platform/text/unicode_properties.h"

namespace nuvaro::core {
namespace {

using json = nlohmann::json;

// The objects of the log's lines, in file order; lines that are not JSON
// objects are skipped.
std::vector<json> logObjects(std::string_view bytes) {
  std::vector<json> objects;
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    const std::string_view line = bytes.substr(0, end);
    // An unended last line has no line feed to skip, so the rest is consumed and the loop ends.
    bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
    if (line.empty()) continue;
    auto parsed = platform::parseJson(line);
    // A line that fails to parse, such as one still being written, is dropped without losing the
    // others.
    if (parsed && parsed->is_object()) objects.push_back(std::move(*parsed));
  }
  return objects;
}

bool isString(const json& object, std::string_view key, std::string_view value) {
  auto member = object.find(key);
  return member != object.end() && member->is_string() && member->get_ref<const std::string&>() == value;
}

bool isTrue(const json& object, std::string_view key) {
  auto member = object.find(key);
  return member != object.end() && member->is_boolean() && member->get<bool>();
}

// The pointer refers into `object`, so it is valid only while that object lives unchanged.
const json* objectMember(const json& object, std::string_view key) {
  auto member = object.find(key);
  return member != object.end() && member->is_object() ? &*member : nullptr;
}

std::string replyHead(std::string_view reply) {
  return std::string(platform::graphemePrefix(reply, AgentTranscript::replyHeadLength));
}

// A line counts as typed by the user only with an origin of kind "human". The mere presence of
// "toolUseResult" rules it out, whatever its value, while the three flags rule it out only when
// they are the boolean true.
bool isHumanUserLine(const json& object) {
  if (!isString(object, "type", "user")) return false;
  const json* origin = objectMember(object, "origin");
  if (origin == nullptr || !isString(*origin, "kind", "human")) return false;
  if (object.contains("toolUseResult")) return false;
  return !isTrue(object, "isMeta") && !isTrue(object, "isCompactSummary") && !isTrue(object, "isSidechain");
}

std::optional<std::vector<AgentTranscript::Turn>> claudeCodeTurns(const std::vector<json>& objects) {
  std::string lastReply;
  bool sawUser = false;
  std::vector<AgentTranscript::Turn> turns;
  for (const json& object : objects) {
    if (isString(object, "type", "assistant")) {
      const json* message = objectMember(object, "message");
      // Each assistant line replaces the reply, even with an empty text when it has no text parts,
      // so the head always comes from the nearest assistant line. Two user lines in a row share
      // the same head.
      lastReply = message != nullptr && message->contains("content")
                      ? AgentTranscript::textParts((*message)["content"], "text")
                      : std::string();
      continue;
    }
    if (!isHumanUserLine(object)) continue;
    const json* message = objectMember(object, "message");
    if (message == nullptr || !message->contains("content")) continue;
    const json& content = (*message)["content"];
    std::string text = AgentTranscript::cleanText(
        content.is_string() ? content.get<std::string>() : AgentTranscript::textParts(content, "text"));
    // Set before the empty check, so a log whose human texts all clean to nothing gives an empty
    // list, not none.
    sawUser = true;
    if (!text.empty()) turns.push_back({std::move(text), replyHead(lastReply)});
  }
  if (!sawUser) return std::nullopt;
  return turns;
}

std::optional<std::vector<AgentTranscript::Turn>> codexTurns(const std::vector<json>& objects) {
  const json* session = nullptr;
  for (const json& object : objects) {
    if (isString(object, "type", "session_meta")) {
      session = &object;
      break;
    }
  }
  if (session == nullptr) return std::nullopt;
  const json* payload = objectMember(*session, "payload");
  // Only the first session_meta decides; a session from any other source is refused as a whole.
  if (payload == nullptr || !(isString(*payload, "source", "cli") || isString(*payload, "source", "vscode"))) {
    return std::nullopt;
  }
  std::string lastReply;
  std::vector<AgentTranscript::Turn> turns;
  for (const json& object : objects) {
    if (!isString(object, "type", "event_msg")) continue;
    const json* event = objectMember(object, "payload");
    if (event == nullptr || !isString(*event, "type", "item_completed")) continue;
    const json* item = objectMember(*event, "item");
    if (item == nullptr || !item->contains("type") || !(*item)["type"].is_string()) continue;
    // A missing content becomes JSON null, which textParts reads as an empty text.
    const json content = item->contains("content") ? (*item)["content"] : json();
    if (isString(*item, "type", "AgentMessage")) {
      // Agent parts are taken whatever their type, while user messages below contribute only
      // "text" parts.
      lastReply = AgentTranscript::textParts(content, std::nullopt);
    } else if (isString(*item, "type", "UserMessage")) {
      std::string text = AgentTranscript::cleanText(AgentTranscript::textParts(content, "text"));
      if (!text.empty()) turns.push_back({std::move(text), replyHead(lastReply)});
    }
  }
  return turns;
}

// Tab through carriage return and U+0085 are control characters, not Unicode separators, so they
// are tested on their own.
bool isWhiteSpaceOrLineBreak(char32_t scalar) {
  return platform::isSeparator(scalar) || (scalar >= 0x09 && scalar <= 0x0D) || scalar == 0x85;
}

}  // namespace

std::string AgentTranscript::textParts(const json& content, std::optional<std::string_view> partType) {
  if (content.is_string()) return content.get<std::string>();
  if (!content.is_array()) return {};
  std::string text;
  // A flag, not text.empty(), decides on the separator, so an empty first part still counts: ""
  // and "a" give "\na".
  bool first = true;
  for (const json& part : content) {
    if (!part.is_object()) continue;
    if (partType && !isString(part, "type", *partType)) continue;
    auto partText = part.find("text");
    if (partText == part.end() || !partText->is_string()) continue;
    if (!first) text += '\n';
    text += partText->get_ref<const std::string&>();
    first = false;
  }
  return text;
}

std::optional<std::vector<AgentTranscript::Turn>> AgentTranscript::turns(std::string_view bytes, BrainInput input) {
  switch (input) {
    case BrainInput::claudeCode: return claudeCodeTurns(logObjects(bytes));
    case BrainInput::codex: return codexTurns(logObjects(bytes));
    case BrainInput::meetings: break;
  }
  return std::nullopt;
}

std::size_t AgentTranscript::lineCount(std::string_view bytes) {
  std::size_t count = 0;
  for (char byte : bytes) count += byte == '\n' ? 1 : 0;
  // "a\nb" counts 2, "a\n" counts 1 and an empty log 0.
  if (!bytes.empty() && bytes.back() != '\n') ++count;
  return count;
}

std::string AgentTranscript::cleanText(std::string_view text) {
  // The length is checked on the raw text, so a long one is dropped even if removing its blocks
  // would have shortened it.
  if (platform::graphemeCountExceeds(text, maxUserTextLength)) return {};
  const std::string cleaned = removingTagBlocks(text);
  if (holdsTag(cleaned)) return {};
  // Trimming comes last because removing a block can leave white space at either end.
  return std::string(platform::trimmed(cleaned, isWhiteSpaceOrLineBreak));
}

}  // namespace nuvaro::core
