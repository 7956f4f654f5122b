/*
 * Turns a conversation, its tools and its tool calls into the prompt text a llama model continues.
 * The model's own template text is searched for markers, not executed: renderChatPrompt writes the
 * format with <|im_start|> and <tool_call> itself and leaves other templates to llama.cpp, which
 * gets only roles and contents. Either way the prompt ends by asking for an assistant reply. JSON
 * inside the prompt goes through pythonStyleJson, which fixes its spacing.
 */
#include "worker/engines/answer/llama/chat_template.h"

#include <llama.h>

#include <vector>

namespace nuvaro::worker::llama {
namespace {

using Json = nlohmann::ordered_json;
using Role = ChatMessage::Role;

// Ends without a newline because each tool is appended with one in front of it. The closing text
// likewise starts with a newline, and it also ends the system turn that renderHermes opened.
constexpr std::string_view kToolsPreamble =
    "# Tools\n\nYou may call one or more functions to assist with the user query.\n\n"
    "You are provided with function signatures within <tools></tools> XML tags:\n<tools>";
constexpr std::string_view kToolsPostamble =
    "\n</tools>\n\nFor each function call, return a json object with function name and arguments "
    "within <tool_call></tool_call> XML tags:\n<tool_call>\n"
    "{\"name\": <function-name>, \"arguments\": <args-json-object>}\n</tool_call><|im_end|>\n";

std::string openTurn(Role role) {
  return "<|im_start|>" + std::string(platform::rawValue(kChatRoleRawValues, role)) + "\n";
}

void appendToolCall(std::string& out, const ChatToolCall& call) {
  out += "<tool_call>\n{\"name\": ";
  out += pythonStyleJson(Json(call.name));
  out += ", \"arguments\": ";
  out += pythonStyleJson(call.arguments);
  out += "}\n</tool_call>";
}

std::string renderHermes(std::string_view modelTemplate, const UserInput& input) {
  const auto& chat = input.chat;
  std::string out;
  // Index of the first message the loop below renders. It becomes 1 once a leading system message
  // has gone into the head of the prompt, so that message is not repeated.
  std::size_t first = 0;
  if (!input.tools.empty()) {
    out += openTurn(Role::system);
    if (!chat.empty() && chat.front().role == Role::system) {
      out += chat.front().content + "\n\n";
      first = 1;
    }
    out += kToolsPreamble;
    for (const auto& tool : input.tools) {
      out += '\n';
      out += pythonStyleJson(tool);
    }
    out += kToolsPostamble;
  } else if (!chat.empty() && chat.front().role == Role::system) {
    out += openTurn(Role::system) + chat.front().content + "<|im_end|>\n";
    first = 1;
  }

  for (std::size_t i = first; i < chat.size(); ++i) {
    const ChatMessage& message = chat[i];
    switch (message.role) {
      case Role::system:
      case Role::user:
        out += openTurn(message.role) + message.content + "<|im_end|>\n";
        break;
      case Role::assistant: {
        out += openTurn(Role::assistant) + message.content;
        const auto calls = message.toolCalls.value_or(std::vector<ChatToolCall>{});
        for (std::size_t c = 0; c < calls.size(); ++c) {
          // Separates a call from whatever precedes it. With empty content and two calls, the
          // first follows the turn header directly and only the second gets a newline.
          if (c > 0 || !message.content.empty()) out += "\n";
          appendToolCall(out, calls[c]);
        }
        out += "<|im_end|>\n";
        break;
      }
      case Role::tool:
        // Consecutive results share one user turn, each in its own block.
        if (i == 0 || chat[i - 1].role != Role::tool) out += "<|im_start|>user";
        // The block brings its own leading newline, which is why the user header above is written
        // without one. For user, tool, tool, user, the first result opens the shared turn and the
        // second closes it.
        out += "\n<tool_response>\n" + message.content + "\n</tool_response>";
        if (i + 1 == chat.size() || chat[i + 1].role != Role::tool) out += "<|im_end|>\n";
        break;
    }
  }

  out += openTurn(Role::assistant);
  // Templates that know a thinking mode open the reply with an empty thought
  // when it is turned off.
  const auto thinking = input.additionalContext.find("enable_thinking");
  // Only an explicit boolean false turns thinking off; a missing key or a value of another type
  // leaves the prompt as it is.
  const bool thinkingOff = thinking != input.additionalContext.end() && thinking->is_boolean() && !thinking->get<bool>();
  if (thinkingOff && modelTemplate.find("enable_thinking") != std::string_view::npos) {
    out += "<think>\n\n</think>\n\n";
  }
  return out;
}

// Past tool results and calls count even when no tools are offered now, while a present but empty
// call list does not.
bool needsTools(const UserInput& input) {
  if (!input.tools.empty()) return true;
  for (const auto& message : input.chat) {
    if (message.role == Role::tool || (message.toolCalls && !message.toolCalls->empty())) return true;
  }
  return false;
}

// Plain chat through llama.cpp's built-in templates, which it picks by
// recognising the model's own template text.
std::expected<std::string, LlamaError> renderBuiltIn(std::string_view modelTemplate, const UserInput& input) {
  const std::string templateText(modelTemplate);
  // These entries only point into the input's messages, so the input must stay unchanged until the
  // last template call.
  std::vector<llama_chat_message> messages;
  messages.reserve(input.chat.size());
  for (const auto& message : input.chat) {
    messages.push_back({platform::rawValue(kChatRoleRawValues, message.role).data(), message.content.c_str()});
  }
  std::size_t length = 0;
  for (const auto& message : input.chat) length += message.content.size();
  // A first guess at the size: 300 bytes of content give a buffer of 1624. When the prompt is
  // longer, the call returns the length it needs, and a second call renders into a buffer of that
  // size.
  std::string out(2 * length + 1024, '\0');
  int32_t written = llama_chat_apply_template(templateText.c_str(), messages.data(), messages.size(), true, out.data(),
                                              static_cast<int32_t>(out.size()));
  if (written > static_cast<int32_t>(out.size())) {
    out.resize(static_cast<std::size_t>(written));
    written = llama_chat_apply_template(templateText.c_str(), messages.data(), messages.size(), true, out.data(),
                                        static_cast<int32_t>(out.size()));
  }
  // A negative result means that llama.cpp did not recognise the template.
  if (written < 0) {
    return std::unexpected(LlamaError{LlamaErrorCode::templateUnsupported, "the model's chat template is of no known family"});
  }
  out.resize(static_cast<std::size_t>(written));
  return out;
}

// Walks containers by hand because a compact dump puts no space after commas and colons:
// {"a":[1,2]} comes out as {"a": [1, 2]}. Keys keep their insertion order, non-ASCII text stays
// unescaped, and invalid UTF-8 is replaced instead of making dump throw.
void appendPythonStyle(std::string& out, const Json& value) {
  if (value.is_object()) {
    out += '{';
    bool first = true;
    for (const auto& [key, item] : value.items()) {
      if (!first) out += ", ";
      first = false;
      out += Json(key).dump(-1, ' ', false, Json::error_handler_t::replace);
      out += ": ";
      appendPythonStyle(out, item);
    }
    out += '}';
  } else if (value.is_array()) {
    out += '[';
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i > 0) out += ", ";
      appendPythonStyle(out, value[i]);
    }
    out += ']';
  } else {
    out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
}

}  // namespace

// Both markers are required; a template with <|im_start|> alone is left to llama.cpp.
bool isHermesChatTemplate(std::string_view modelTemplate) {
  return modelTemplate.find("<|im_start|>") != std::string_view::npos &&
         modelTemplate.find("<tool_call>") != std::string_view::npos;
}

std::expected<std::string, LlamaError> renderChatPrompt(std::string_view modelTemplate, const UserInput& input) {
  if (isHermesChatTemplate(modelTemplate)) return renderHermes(modelTemplate, input);
  // The built-in path would silently drop tools and calls, so such input is refused here. This
  // check precedes the one for an empty template, so a model without a template reports missing
  // tool support when tools are involved.
  if (needsTools(input)) {
    return std::unexpected(LlamaError{LlamaErrorCode::templateUnsupported, "the model's chat template has no tool calls we know"});
  }
  if (modelTemplate.empty()) {
    return std::unexpected(LlamaError{LlamaErrorCode::templateUnsupported, "the model has no chat template"});
  }
  return renderBuiltIn(modelTemplate, input);
}

std::string pythonStyleJson(const Json& value) {
  std::string out;
  appendPythonStyle(out, value);
  return out;
}

}  // namespace nuvaro::worker::llama
