#include "worker/engines/answer/llama/gguf_model_check.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace nuvaro::worker::llama {
namespace {

using Failure = std::unexpected<std::string>;

constexpr std::array<std::string_view, 3> kArchitectures{"llama", "qwen2", "qwen3"};
constexpr std::array<std::string_view, 4> kRopeScalings{"none", "linear", "yarn", "longrope"};
constexpr std::array<std::string_view, 3> kClassifierActivations{"gelu", "silu", "tanh"};
// Bounds far beyond any published model that keep the arithmetic below and
// llama.cpp's 32-bit fields exact.
constexpr std::int64_t kMaxWidth = 1 << 20;
constexpr std::int64_t kMaxContext = 1ll << 30;
constexpr std::uint64_t kMaxVocabulary = 1u << 24;
// llama.cpp's token types: a byte token decodes from its "<0xXX>" text.
constexpr double kByteTokenType = 6;

template <std::size_t N>
bool oneOf(std::string_view value, const std::array<std::string_view, N>& values) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

Failure refused(const std::string& what) { return Failure("llama.cpp cannot run this model: " + what); }

// Reads the model's keys under its architecture's prefix.
class Keys {
 public:
  Keys(const GgufFile& file, std::string_view architecture) : file_(file), prefix_(std::string(architecture) + ".") {}

  const GgufValue* find(std::string_view key) const { return file_.find(prefix_ + std::string(key)); }
  std::string name(std::string_view key) const { return prefix_ + std::string(key); }

  // An integer key: none when absent; a failure when it is not an integer
  // within [low, high].
  std::expected<std::optional<std::int64_t>, std::string> integer(std::string_view key, std::int64_t low, std::int64_t high) const {
    const GgufValue* value = find(key);
    if (!value) return std::nullopt;
    const auto number = value->integer();
    if (!number) return Failure(name(key) + " is not an integer");
    if (*number < low || *number > high) return Failure(name(key) + " is " + std::to_string(*number) + ", outside " + std::to_string(low) + " to " + std::to_string(high));
    return number;
  }

  // A key that may be one integer or one per layer, as llama.cpp reads it;
  // every layer must have the same value, within [low, high].
  std::expected<std::optional<std::int64_t>, std::string> perLayer(std::string_view key, std::int64_t layers, std::int64_t low,
                                                                   std::int64_t high) const {
    const GgufValue* value = find(key);
    if (!value || value->type != GgufType::array) return integer(key, low, high);
    if (value->elementType == GgufType::string || value->elementType == GgufType::float32 || value->elementType == GgufType::float64 ||
        value->count != static_cast<std::uint64_t>(layers) || value->count == 0) {
      return Failure(name(key) + " is not one integer per layer");
    }
    const double first = value->numberAt(0);
    for (std::size_t layer = 1; layer < value->count; ++layer) {
      if (value->numberAt(layer) != first) return Failure(name(key) + " differs between layers");
    }
    if (first < static_cast<double>(low) || first > static_cast<double>(high)) return Failure(name(key) + " is out of range");
    return static_cast<std::int64_t>(first);
  }

  // A floating key that must be finite and at least `low` when present.
  std::expected<void, std::string> finite(std::string_view key, double low) const {
    const GgufValue* value = find(key);
    if (!value) return {};
    const auto number = value->number();
    if (!number) return Failure(name(key) + " is not a number");
    if (!std::isfinite(*number) || *number < low) return Failure(name(key) + " is " + std::to_string(*number));
    return {};
  }

  std::expected<void, std::string> oneOfTexts(std::string_view key, const auto& values) const {
    const GgufValue* value = find(key);
    if (!value) return {};
    if (!value->string() || !oneOf(*value->string(), values)) return Failure(name(key) + " is not one llama.cpp knows");
    return {};
  }

 private:
  const GgufFile& file_;
  std::string prefix_;
};

#define NUVARO_TRY(variable, expression)        \
  auto variable = (expression);                 \
  if (!variable) return Failure(variable.error())

std::expected<void, std::string> checkHyperparameters(const Keys& keys) {
  NUVARO_TRY(layers, keys.integer("block_count", 1, kMaxLayers));
  if (!*layers) return Failure(keys.name("block_count") + " is missing");
  const std::int64_t layerCount = **layers;
  NUVARO_TRY(nextPredict, keys.integer("nextn_predict_layers", 0, layerCount));
  NUVARO_TRY(context, keys.integer("context_length", 1, kMaxContext));
  if (!*context) return Failure(keys.name("context_length") + " is missing");
  NUVARO_TRY(embedding, keys.integer("embedding_length", 1, kMaxWidth));
  if (!*embedding) return Failure(keys.name("embedding_length") + " is missing");

  // The expert layers have asserts and graphs of their own, not followed here.
  NUVARO_TRY(experts, keys.integer("expert_count", 0, 0));
  NUVARO_TRY(expertsUsed, keys.perLayer("expert_used_count", layerCount, 0, 0));
  NUVARO_TRY(expertGroups, keys.integer("expert_group_count", 0, 0));

  NUVARO_TRY(feedForward, keys.perLayer("feed_forward_length", layerCount, 1, kMaxWidth));
  if (!*feedForward) return Failure(keys.name("feed_forward_length") + " is missing");
  NUVARO_TRY(heads, keys.perLayer("attention.head_count", layerCount, 1, **embedding));
  if (!*heads) return Failure(keys.name("attention.head_count") + " is missing");
  NUVARO_TRY(keyValueHeads, keys.perLayer("attention.head_count_kv", layerCount, 1, **heads));
  if (**heads % keyValueHeads->value_or(**heads) != 0) return Failure("the key-value heads do not divide the heads");

  // Each head's width; the rotary part must cover all of it.
  const std::int64_t headWidth = **embedding / **heads;
  NUVARO_TRY(keyWidth, keys.integer("attention.key_length", 1, kMaxWidth));
  NUVARO_TRY(valueWidth, keys.integer("attention.value_length", 1, kMaxWidth));
  NUVARO_TRY(rotary, keys.integer("rope.dimension_count", 1, kMaxWidth));
  const std::int64_t keyWidthOfHead = keyWidth->value_or(headWidth);
  if (keyWidthOfHead < 1) return Failure("heads of no width");
  if (valueWidth->value_or(headWidth) != keyWidthOfHead) return Failure("the key and value widths of a head differ");
  if (rotary->value_or(keyWidthOfHead) != keyWidthOfHead) return Failure("the rotary width differs from the head width");

  for (std::string_view key : {"attention.layer_norm_rms_epsilon", "attention.layer_norm_epsilon"}) {
    if (auto valid = keys.finite(key, 0.0); !valid) return valid;
  }
  for (std::string_view key : {"rope.freq_base", "rope.scaling.factor", "rope.scale_linear", "rope.scaling.attn_factor"}) {
    if (auto valid = keys.finite(key, 0.0); !valid) return valid;
  }
  if (auto valid = keys.oneOfTexts("rope.scaling.type", kRopeScalings); !valid) return valid;
  if (auto valid = keys.oneOfTexts("classifier.activation", kClassifierActivations); !valid) return valid;
  return {};
}

#undef NUVARO_TRY

// The distinct texts of a vocabulary, for the check that none repeats: an
// open-addressed table of the texts' places in the vocabulary, far quicker
// to fill than a set of nodes for the hundreds of thousands of tokens a
// vocabulary may hold.
class TextSet {
 public:
  // A set for up to `count` texts, each given by `textOf` from its place.
  TextSet(std::size_t count, std::function<std::string_view(std::uint32_t)> textOf)
      : slots_(std::bit_ceil(std::max<std::size_t>(16, count * 2)), kEmpty), textOf_(std::move(textOf)) {}

  // Adds the text of `id`; false when the set holds that text already.
  bool insert(std::uint32_t id) {
    const std::size_t slot = find(textOf_(id));
    if (slots_[slot] != kEmpty) return false;
    slots_[slot] = id;
    return true;
  }
  bool contains(std::string_view text) const { return slots_[find(text)] != kEmpty; }

 private:
  static constexpr std::uint32_t kEmpty = UINT32_MAX;

  std::size_t find(std::string_view text) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = std::hash<std::string_view>{}(text) & mask;; slot = (slot + 1) & mask) {
      if (slots_[slot] == kEmpty || textOf_(slots_[slot]) == text) return slot;
    }
  }

  std::vector<std::uint32_t> slots_;
  std::function<std::string_view(std::uint32_t)> textOf_;
};

// The token a special key names when it is within the vocabulary, else the
// tokenizer's own default when that is; none when neither is.
std::optional<std::int64_t> specialToken(const GgufFile& file, std::string_view key, std::int64_t fallback, std::uint64_t tokens) {
  if (const GgufValue* value = file.find(key)) {
    if (const auto id = value->integer(); id && *id >= 0 && static_cast<std::uint64_t>(*id) < tokens) return id;
  }
  if (fallback >= 0 && static_cast<std::uint64_t>(fallback) < tokens) return fallback;
  return std::nullopt;
}

bool byteTokenText(std::string_view text) {
  const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); };
  return text.size() == 6 && text.starts_with("<0x") && hex(text[3]) && hex(text[4]) && text[5] == '>';
}

std::expected<void, std::string> checkVocabulary(const GgufFile& file) {
  const GgufValue* model = file.find("tokenizer.ggml.model");
  if (!model || !model->string()) return Failure("no tokenizer model");
  const std::string& tokenizer = *model->string();
  const bool sentencePiece = tokenizer == "llama";
  if (!sentencePiece && tokenizer != "gpt2") return Failure("the tokenizer model \"" + tokenizer + "\" is not one the worker runs");

  const GgufValue* tokens = file.find("tokenizer.ggml.tokens");
  if (!tokens || tokens->type != GgufType::array || tokens->elementType != GgufType::string) return Failure("no vocabulary");
  if (tokens->count == 0 || tokens->count > kMaxVocabulary) return Failure(std::to_string(tokens->count) + " tokens");
  const std::uint64_t count = tokens->count;

  const GgufValue* types = file.find("tokenizer.ggml.token_type");
  if (types && (types->type != GgufType::array || types->elementType != GgufType::int32 || types->count < count)) {
    return Failure("token types that do not cover the vocabulary");
  }
  if (const GgufValue* scores = file.find("tokenizer.ggml.scores");
      scores && (scores->type != GgufType::array || (scores->elementType != GgufType::float32 && scores->elementType != GgufType::int32) ||
                 scores->count < count)) {
    return Failure("token scores that do not cover the vocabulary");
  }
  if (!sentencePiece) {
    const GgufValue* merges = file.find("tokenizer.ggml.merges");
    if (!merges || merges->type != GgufType::array || merges->elementType != GgufType::string) return Failure("a BPE vocabulary without merges");
  }

  // llama.cpp maps each text to one token and asserts that none repeats; an
  // empty text stands for "[EMPTY_<id>]".
  std::map<std::uint32_t, std::string> empties;
  const auto textOf = [&](std::uint32_t id) -> std::string_view {
    const std::string_view text = tokens->element(id);
    return text.empty() ? std::string_view(empties.at(id)) : text;
  };
  TextSet texts(static_cast<std::size_t>(count), textOf);
  for (std::uint32_t id = 0; id < count; ++id) {
    if (tokens->element(id).empty()) empties.emplace(id, "[EMPTY_" + std::to_string(id) + "]");
    if (!texts.insert(id)) return Failure("the vocabulary repeats the token text of token " + std::to_string(id));
    if (types && types->numberAt(id) == kByteTokenType && !byteTokenText(textOf(id))) {
      return Failure("byte token " + std::to_string(id) + " is not written <0xXX>");
    }
  }
  // SentencePiece falls back to a token per byte for any text it has no
  // piece for, and llama.cpp throws past its interface when one is missing.
  if (sentencePiece) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (int byte = 0; byte < 256; ++byte) {
      const char name[] = {'<', '0', 'x', kHex[byte >> 4], kHex[byte & 15], '>'};
      const char raw = static_cast<char>(byte);
      if (!texts.contains(std::string_view(name, sizeof name)) && !texts.contains(std::string_view(&raw, 1))) {
        return Failure("the vocabulary has no token for byte " + std::to_string(byte));
      }
    }
  }
  // The prompt starts with one and generation may add the other; llama.cpp
  // asserts that they exist. Its defaults: 1 and 2 for SentencePiece, 11 for BPE.
  if (!specialToken(file, "tokenizer.ggml.bos_token_id", sentencePiece ? 1 : 11, count) ||
      !specialToken(file, "tokenizer.ggml.eos_token_id", sentencePiece ? 2 : 11, count)) {
    return Failure("no beginning or end token in the vocabulary");
  }
  return {};
}

}  // namespace

bool checkedArchitecture(std::string_view architecture) { return oneOf(architecture, kArchitectures); }

std::expected<void, std::string> checkAnswerModel(const GgufFile& file, std::uint64_t memoryBytes) {
  const GgufValue* architecture = file.find("general.architecture");
  if (!architecture || !architecture->string()) return refused("no architecture");
  if (!checkedArchitecture(*architecture->string())) return refused("the architecture \"" + *architecture->string() + "\" is not one the worker runs");
  if (auto valid = checkHyperparameters(Keys(file, *architecture->string())); !valid) return refused(valid.error());
  if (auto valid = checkVocabulary(file); !valid) return refused(valid.error());
  std::uint64_t weights = 0;
  for (const GgufTensor& tensor : file.tensors) weights = tensor.bytes > UINT64_MAX - weights ? UINT64_MAX : weights + tensor.bytes;
  if (weights > memoryBytes) {
    return refused("its " + std::to_string(weights >> 20) + " MB of weights are more than the " + std::to_string(memoryBytes >> 20) +
                   " MB of memory available");
  }
  return {};
}

}  // namespace nuvaro::worker::llama
