/*
 * Works as a two-state machine over `pending_`, the bytes received but not yet emitted, with
 * `inCall_` telling whether an opening tag has been consumed. feed appends a piece and alternates
 * between the states until it needs more input; finish then flushes what is left and resets the
 * state, so it belongs after the last feed. Blocks are judged by parseToolCallBody, and
 * parseToolCalls runs the whole sequence on one text.
 */
#include "worker/engines/answer/llama/tool_call_parser.h"

#include <algorithm>

#include "platform/text/utf8.h"

namespace nuvaro::worker::llama {
namespace {

using Json = nlohmann::ordered_json;

// How many bytes at the end of `text` begin a UTF-8 character that is not
// complete yet.
std::size_t incompleteUtf8Tail(std::string_view text) {
  // A UTF-8 character has at most four bytes, so an unfinished one has at most three.
  const std::size_t look = std::min<std::size_t>(3, text.size());
  for (std::size_t back = 1; back <= look; ++back) {
    const auto byte = static_cast<unsigned char>(text[text.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    // ASCII and bytes that cannot lead a character keep length 1, which never exceeds `back`, so
    // they are not held.
    std::size_t length = 1;
    if ((byte & 0xE0) == 0xC0) length = 2;
    else if ((byte & 0xF0) == 0xE0) length = 3;
    else if ((byte & 0xF8) == 0xF0) length = 4;
    // For E2 82 the lead is found at back = 2 and needs 3 bytes, so 2 are held; once AC follows,
    // back is 3 and nothing is.
    return length > back ? back : 0;
  }
  return 0;
}

// The length of the longest end of `text` that `tag` starts with.
std::size_t partialTagTail(std::string_view text, std::string_view tag) {
  // A complete tag is left out because feed has already searched for it. Trying long lengths first
  // finds the full overlap: "a <tool" gives 5.
  for (std::size_t length = std::min(text.size(), tag.size() - 1); length > 0; --length) {
    if (text.substr(text.size() - length) == tag.substr(0, length)) return length;
  }
  return 0;
}

// Byte-level tokens can make ill-formed UTF-8; text leaves the runtime valid.
GenerationEvent textEvent(std::string_view text) { return TextChunk{platform::replacingInvalidUtf8(text)}; }

}  // namespace

void ToolCallParser::takeText(std::vector<GenerationEvent>& out, std::size_t length) {
  if (length == 0) return;
  // The event is built from a view into `pending_`, so the erase must come after it.
  out.push_back(textEvent(std::string_view(pending_).substr(0, length)));
  pending_.erase(0, length);
}

std::vector<GenerationEvent> ToolCallParser::feed(std::string_view piece) {
  pending_.append(piece);
  std::vector<GenerationEvent> out;
  // One piece may close a call and hold further text or calls, so the loop runs until the rest is
  // incomplete.
  while (true) {
    if (!inCall_) {
      // Without recognition this is always npos, so `inCall_` stays false.
      const std::size_t open = recogniseCalls_ ? pending_.find(kToolCallOpen) : std::string::npos;
      if (open == std::string::npos) {
        std::size_t held = incompleteUtf8Tail(pending_);
        if (recogniseCalls_) held = std::max(held, partialTagTail(pending_, kToolCallOpen));
        takeText(out, pending_.size() - held);
        return out;
      }
      takeText(out, open);
      // takeText has removed everything before the tag, which now stands at the front.
      pending_.erase(0, kToolCallOpen.size());
      inCall_ = true;
    }
    const std::size_t close = pending_.find(kToolCallClose);
    // The unfinished body stays in `pending_` for the next feed.
    if (close == std::string::npos) return out;
    const std::string_view body = std::string_view(pending_).substr(0, close);
    if (auto call = parseToolCallBody(body)) {
      out.emplace_back(std::move(*call));
    } else {
      // Not a call we can read: the model's text stays as it wrote it.
      out.push_back(textEvent(std::string(kToolCallOpen) + std::string(body) + std::string(kToolCallClose)));
    }
    // `body` points into `pending_`, so this waits until the call or text has been made.
    pending_.erase(0, close + kToolCallClose.size());
    inCall_ = false;
  }
}

std::vector<GenerationEvent> ToolCallParser::finish() {
  std::vector<GenerationEvent> out;
  // feed removed the opening tag, so it is put back to show the text as written.
  std::string rest = inCall_ ? std::string(kToolCallOpen) + pending_ : pending_;
  if (!rest.empty()) out.push_back(textEvent(rest));
  pending_.clear();
  inCall_ = false;
  return out;
}

std::optional<ChatToolCall> parseToolCallBody(std::string_view body) {
  const Json call = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  // Text that fails to parse gives a discarded value, which is not an object either.
  if (!call.is_object()) return std::nullopt;
  const auto name = call.find("name");
  if (name == call.end() || !name->is_string()) return std::nullopt;

  ChatToolCall result;
  result.name = name->get<std::string>();
  if (const auto arguments = call.find("arguments"); arguments != call.end()) {
    if (arguments->is_object()) {
      result.arguments = *arguments;
    } else if (arguments->is_string()) {
      // Arguments written as a JSON string are parsed a second time: "{\"q\": 1}" becomes an
      // object, while "7" becomes a number and rejects the call.
      Json decoded = Json::parse(arguments->get<std::string>(), nullptr, /*allow_exceptions=*/false);
      if (!decoded.is_object()) return std::nullopt;
      result.arguments = std::move(decoded);
    } else {
      return std::nullopt;
    }
  }
  if (const auto id = call.find("id"); id != call.end()) {
    if (!id->is_string()) return std::nullopt;
    result.id = id->get<std::string>();
  }
  return result;
}

std::vector<GenerationEvent> parseToolCalls(std::string_view text, bool recogniseCalls) {
  ToolCallParser parser(recogniseCalls);
  std::vector<GenerationEvent> events = parser.feed(text);
  for (auto& event : parser.finish()) events.push_back(std::move(event));
  return events;
}

}  // namespace nuvaro::worker::llama
