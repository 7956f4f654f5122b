// Rendering a conversation with tools into a model's prompt text: our own
// renderer for the ChatML family with Hermes tool calls (Qwen 2.5 and Qwen 3),
// and llama.cpp's built-in templates for plain chat with other families.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "worker/engines/answer/llama/runtime_types.h"

namespace nuvaro::worker::llama {

// True when the model's own template (GGUF "tokenizer.chat_template") is of
// the ChatML family with `<tool_call>` blocks, the one whose tools we render
// and whose tool calls we recognise.
bool isHermesChatTemplate(std::string_view modelTemplate);

// The prompt of `input` for a model whose template is `modelTemplate`, ending
// with the opening of the assistant's reply. Fails with `templateUnsupported`
// when the template is of no family we can render, or when the conversation
// has tools, tool calls or tool results and the family is not the Hermes one.
std::expected<std::string, LlamaError> renderChatPrompt(std::string_view modelTemplate, const UserInput& input);

// `value` as Python's json.dumps writes it (", " and ": " between items, text
// left unescaped beyond JSON's own rules), which is what the family's
// templates show the model; invalid UTF-8 is replaced.
std::string pythonStyleJson(const nlohmann::ordered_json& value);

}  // namespace nuvaro::worker::llama
