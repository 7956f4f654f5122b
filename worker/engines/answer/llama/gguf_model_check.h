// The check of a GGUF answer model before llama.cpp reads it: the values its
// loader and its first decode assert on, which would abort the process, and
// the memory its weights need.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "worker/engines/answer/llama/gguf_file.h"

namespace nuvaro::worker::llama {

// llama.cpp's limit on a model's layers.
inline constexpr std::int64_t kMaxLayers = 512;

// The architectures whose loaders the check follows: the Llama family and the
// Qwen 2 and 3 models. llama.cpp knows many more, each with asserts of its
// own, so a file of another architecture is refused.
bool checkedArchitecture(std::string_view architecture);

// Fails with a text saying what is wrong with the model read as `file` when
// llama.cpp would assert on it or it cannot be held in `memoryBytes`:
// - an architecture the check does not follow, or a mixture of experts;
// - the layer count outside 1 to kMaxLayers; no context length; no
//   embedding width; no heads, more heads than the embedding is wide, or
//   heads that differ between layers; key-value heads that do not divide
//   the heads (ggml's attention product asserts it); a head's key width
//   (its key length, or else the embedding width over the heads, rounded
//   down as llama.cpp takes it) that its value or rotary width differs
//   from (the graphs of these architectures assert both); a feed-forward
//   width of 0. The heads need not divide the embedding width: llama.cpp
//   asserts nothing of it, and models with a key length of their own (the
//   Qwen 3 family) do not;
// - a norm epsilon that is negative or not finite, rotary settings of an
//   unknown scaling or not finite;
// - a tokenizer model other than "llama" (SentencePiece) and "gpt2" (BPE);
//   a vocabulary with repeated texts, byte tokens not written "<0xXX>", a
//   SentencePiece vocabulary without a token for each byte, token types or
//   scores shorter than the vocabulary, no merges for BPE, or no beginning and
//   end tokens;
// - weights larger than `memoryBytes`.
std::expected<void, std::string> checkAnswerModel(const GgufFile& file, std::uint64_t memoryBytes);

}  // namespace nuvaro::worker::llama
