// The tokenizer of a loaded model: the GGUF file's own vocabulary and chat
// template, behind the operations the runtime uses.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct llama_vocab;

namespace nuvaro::worker::llama {

class TokenizerBridge {
 public:
  // `upstream` must outlive the bridge (it belongs to the loaded model).
  TokenizerBridge(const llama_vocab* upstream, std::string chatTemplate)
      : upstream_(upstream), chatTemplate_(std::move(chatTemplate)) {}

  // The token ids of `text`; with `addSpecialTokens` the vocabulary's
  // beginning-of-sequence token is added when the model asks for it. Special
  // tokens written in the text (such as "<|im_start|>") become their ids.
  std::vector<std::int32_t> encode(std::string_view text, bool addSpecialTokens) const;

  // The text of `tokens`; special tokens are left out when `skipSpecialTokens`.
  std::string decode(std::span<const std::int32_t> tokens, bool skipSpecialTokens) const;

  // The visible text of one generated token (special tokens give none).
  std::string piece(std::int32_t token) const;

  const std::string& chatTemplate() const { return chatTemplate_; }
  const llama_vocab* upstream() const { return upstream_; }

 private:
  const llama_vocab* upstream_;
  std::string chatTemplate_;
};

}  // namespace nuvaro::worker::llama
