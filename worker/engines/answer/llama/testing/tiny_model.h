// A tiny llama model made at test time: the vocabulary of one of llama.cpp's
// vocabulary-only files, a chat template, and one layer of random weights.
// Its text means nothing; it exists for tests and benchmarks only, never as a
// model anyone is offered. Header-only, for test and benchmark binaries.
#pragma once

#include <ggml.h>
#include <gguf.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>
#include <string>

namespace nuvaro::worker::llama::testing {

// A template of the ChatML family with Hermes tool calls, as the models of
// that family carry it (shortened: the renderer keys only on its markers).
inline constexpr const char* kTinyChatTemplate =
    "{%- if tools %}{{- '<|im_start|>system\\n' }}{%- for tool in tools %}{{- tool | tojson }}{%- endfor %}"
    "{{- '<tool_call>' }}{%- endif %}{%- for message in messages %}{{- '<|im_start|>' + message.role + '\\n' + "
    "message.content + '<|im_end|>\\n' }}{%- endfor %}{%- if add_generation_prompt %}{{- '<|im_start|>assistant\\n' }}"
    "{%- if enable_thinking is defined and enable_thinking is false %}{{- '<think>\\n\\n</think>\\n\\n' }}{%- endif %}"
    "{%- endif %}";

struct TinyModelShape {
  int embedding = 64;
  int feedForward = 128;
  int heads = 4;
  // The width of each head's keys and values, written as the key and value
  // lengths when set; otherwise the embedding width over the heads.
  int headWidth = 0;
  int trainedContext = 4096;
  unsigned seed = 7;
};

// Writes the model to `file` with the vocabulary of `vocabularyFile` (such as
// llama.cpp's models/ggml-vocab-llama-spm.gguf) and `chatTemplate`. The
// end-of-sequence token's embedding is zero, so its logit is 0 and greedy
// generation from random weights never picks it: every run goes to its limit.
// Returns false when the vocabulary file cannot be read or the file written.
inline bool writeTinyModel(const std::filesystem::path& file, const std::filesystem::path& vocabularyFile,
                           const std::string& chatTemplate = kTinyChatTemplate, TinyModelShape shape = {}) {
  gguf_init_params vocabularyParams{.no_alloc = true, .ctx = nullptr};
  gguf_context* vocabulary = gguf_init_from_file(vocabularyFile.c_str(), vocabularyParams);
  if (vocabulary == nullptr) return false;
  const int64_t tokensKey = gguf_find_key(vocabulary, "tokenizer.ggml.tokens");
  const int64_t eosKey = gguf_find_key(vocabulary, "tokenizer.ggml.eos_token_id");
  if (tokensKey < 0) {
    gguf_free(vocabulary);
    return false;
  }
  const auto vocabularySize = static_cast<int64_t>(gguf_get_arr_n(vocabulary, tokensKey));
  const int64_t eos = eosKey >= 0 ? gguf_get_val_u32(vocabulary, eosKey) : -1;

  gguf_context* out = gguf_init_empty();
  gguf_set_kv(out, vocabulary);
  gguf_free(vocabulary);
  gguf_set_val_str(out, "general.architecture", "llama");
  gguf_set_val_str(out, "general.name", "nuvaro tiny test model");
  gguf_set_val_u32(out, "llama.context_length", static_cast<uint32_t>(shape.trainedContext));
  gguf_set_val_u32(out, "llama.embedding_length", static_cast<uint32_t>(shape.embedding));
  gguf_set_val_u32(out, "llama.block_count", 1);
  gguf_set_val_u32(out, "llama.feed_forward_length", static_cast<uint32_t>(shape.feedForward));
  gguf_set_val_u32(out, "llama.attention.head_count", static_cast<uint32_t>(shape.heads));
  gguf_set_val_u32(out, "llama.attention.head_count_kv", static_cast<uint32_t>(shape.heads));
  const int headWidth = shape.headWidth > 0 ? shape.headWidth : shape.embedding / shape.heads;
  if (shape.headWidth > 0) {
    gguf_set_val_u32(out, "llama.attention.key_length", static_cast<uint32_t>(headWidth));
    gguf_set_val_u32(out, "llama.attention.value_length", static_cast<uint32_t>(headWidth));
  }
  gguf_set_val_u32(out, "llama.rope.dimension_count", static_cast<uint32_t>(headWidth));
  gguf_set_val_f32(out, "llama.attention.layer_norm_rms_epsilon", 1e-5f);
  gguf_set_val_str(out, "tokenizer.chat_template", chatTemplate.c_str());

  const int64_t n = shape.embedding;
  const int64_t ff = shape.feedForward;
  const int64_t attention = static_cast<int64_t>(headWidth) * shape.heads;  // the width of the heads together
  const std::size_t floats = static_cast<std::size_t>(vocabularySize * n + 4 * n * attention + 3 * n * ff + 3 * n);
  ggml_init_params tensorParams{.mem_size = floats * sizeof(float) + 64 * ggml_tensor_overhead(),
                                .mem_buffer = nullptr,
                                .no_alloc = false};
  ggml_context* tensors = ggml_init(tensorParams);
  std::mt19937 random(shape.seed);
  const auto add = [&](const char* name, int64_t columns, int64_t rows, float scale) {
    ggml_tensor* tensor = rows > 0 ? ggml_new_tensor_2d(tensors, GGML_TYPE_F32, columns, rows)
                                   : ggml_new_tensor_1d(tensors, GGML_TYPE_F32, columns);
    ggml_set_name(tensor, name);
    auto* data = static_cast<float*>(tensor->data);
    for (int64_t i = 0; i < ggml_nelements(tensor); ++i) {
      // Uniform in [-scale, scale]; the norms' weights are exactly 1.
      data[i] = scale > 0 ? scale * (2.0f * static_cast<float>(random()) / 4294967295.0f - 1.0f) : 1.0f;
    }
    gguf_add_tensor(out, tensor);
    return data;
  };
  float* embeddings = add("token_embd.weight", n, vocabularySize, 1.0f);
  if (eos >= 0 && eos < vocabularySize) std::fill_n(embeddings + eos * n, n, 0.0f);
  add("output_norm.weight", n, 0, 0);
  add("blk.0.attn_norm.weight", n, 0, 0);
  add("blk.0.attn_q.weight", n, attention, 0.3f);
  add("blk.0.attn_k.weight", n, attention, 0.3f);
  add("blk.0.attn_v.weight", n, attention, 0.3f);
  add("blk.0.attn_output.weight", attention, n, 0.3f);
  add("blk.0.ffn_norm.weight", n, 0, 0);
  add("blk.0.ffn_gate.weight", n, ff, 0.3f);
  add("blk.0.ffn_up.weight", n, ff, 0.3f);
  add("blk.0.ffn_down.weight", ff, n, 0.3f);

  const bool written = gguf_write_to_file(out, file.c_str(), /*only_meta=*/false);
  gguf_free(out);
  ggml_free(tensors);
  return written;
}

// Writes a copy of the model `from` to `to` with its metadata changed by
// `edit`, its tensors as they were: a damaged model for tests of the check.
// Returns false when `from` cannot be read or `to` written.
inline bool rewriteModel(const std::filesystem::path& from, const std::filesystem::path& to,
                         const std::function<void(gguf_context*)>& edit) {
  ggml_context* tensors = nullptr;
  gguf_init_params params{.no_alloc = false, .ctx = &tensors};
  gguf_context* model = gguf_init_from_file(from.c_str(), params);
  if (model == nullptr) return false;
  gguf_context* out = gguf_init_empty();
  gguf_set_kv(out, model);
  for (ggml_tensor* tensor = ggml_get_first_tensor(tensors); tensor != nullptr; tensor = ggml_get_next_tensor(tensors, tensor)) {
    gguf_add_tensor(out, tensor);
  }
  edit(out);
  const bool written = gguf_write_to_file(out, to.c_str(), /*only_meta=*/false);
  gguf_free(out);
  gguf_free(model);
  ggml_free(tensors);
  return written;
}

}  // namespace nuvaro::worker::llama::testing
