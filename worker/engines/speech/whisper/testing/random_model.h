// A whisper.cpp model file of random weights, written at test time: the
// shapes of a real architecture (or a tiny one), a made-up vocabulary and
// mel filters. What it transcribes means nothing; it exists for tests and
// benchmarks only, never as a model anyone is offered. Header-only.
#pragma once

#include <ggml.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "worker/engines/speech/whisper/model_file.h"

namespace nuvaro::worker::whisper::testing {

// A multilingual model far smaller than any real one: one layer each side,
// 64 wide, a text context of 64 tokens.
inline ModelHyperparameters tinyShape() {
  return {.vocabularySize = kEnglishVocabularySize + 1, .audioContext = kAudioContext, .audioState = 64,
          .audioHeads = 2, .audioLayers = 1, .textContext = 64, .textState = 64, .textHeads = 2,
          .textLayers = 1, .melBands = 80, .fileType = GGML_FTYPE_MOSTLY_F16};
}

// The shapes of the published multilingual models.
inline ModelHyperparameters publishedShape(std::int32_t state, std::int32_t heads, std::int32_t layers) {
  return {.vocabularySize = kEnglishVocabularySize + 1, .audioContext = kAudioContext, .audioState = state,
          .audioHeads = heads, .audioLayers = layers, .textContext = 448, .textState = state, .textHeads = heads,
          .textLayers = layers, .melBands = 80, .fileType = GGML_FTYPE_MOSTLY_F16};
}
inline ModelHyperparameters tinyPublishedShape() { return publishedShape(384, 6, 4); }
inline ModelHyperparameters basePublishedShape() { return publishedShape(512, 8, 6); }
inline ModelHyperparameters smallPublishedShape() { return publishedShape(768, 12, 12); }
// The largest published architecture: 128 mel bands, one language more.
inline ModelHyperparameters largeV3PublishedShape() {
  ModelHyperparameters shape = publishedShape(1280, 20, 32);
  shape.vocabularySize = kLargestVocabularySize;
  shape.melBands = 128;
  return shape;
}

// Where the parts of a written file start, for tests that damage one.
struct RandomModelFile {
  std::uint64_t vocabularyEnd = 0;          // the first tensor's header
  std::vector<std::uint64_t> tensorStarts;  // each tensor's header, in file order
  std::uint64_t size = 0;
};

// The vocabulary's text tokens, as many as the published files carry: short
// made-up words, most with a leading space as the real ones have.
inline constexpr std::int32_t kTextTokens = 50257;
inline constexpr std::int32_t kSpaceToken = 220;

inline std::string tokenText(std::int32_t id) {
  // whisper.cpp's blank suppression (on in its own tools) looks this one up.
  if (id == kSpaceToken) return " ";
  std::string word = id % 4 == 0 ? "" : " ";
  for (std::int32_t rest = id;; rest /= 26) {
    word += static_cast<char>('a' + rest % 26);
    if (rest < 26) break;
  }
  return word;
}

// Values to write in place of the random ones, for a damaged model: every
// weight, bias and norm, or every mel filter coefficient.
struct ModelFill {
  std::optional<float> weights;
  std::optional<float> melFilters;
};

// Writes the model of `shape` (single or half precision) to `file`: every
// tensor whisper.cpp expects, filled from `seed` (layer norms start as
// identity) or with `fill`. Returns none when the file cannot be written.
inline std::optional<RandomModelFile> writeRandomModel(const std::filesystem::path& file,
                                                       const ModelHyperparameters& shape, unsigned seed = 7,
                                                       ModelFill fill = {}) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) return std::nullopt;
  RandomModelFile written;
  const auto int32 = [&](std::int32_t value) { out.write(reinterpret_cast<const char*>(&value), sizeof value); };
  const auto floats = [&](const std::vector<float>& values) {
    out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(float)));
  };

  int32(static_cast<std::int32_t>(GGML_FILE_MAGIC));
  for (std::int32_t value : {shape.vocabularySize, shape.audioContext, shape.audioState, shape.audioHeads, shape.audioLayers,
                             shape.textContext, shape.textState, shape.textHeads, shape.textLayers, shape.melBands,
                             shape.fileType}) {
    int32(value);
  }
  // Triangular mel filters over the 201 bins.
  int32(shape.melBands);
  int32(kMelFilterBins);
  std::vector<float> filters(static_cast<std::size_t>(shape.melBands) * kMelFilterBins, 0.0f);
  for (std::int32_t band = 0; band < shape.melBands; ++band) {
    const float centre = 1.0f + static_cast<float>(band) * (kMelFilterBins - 2) / static_cast<float>(shape.melBands);
    for (std::int32_t bin = 0; bin < kMelFilterBins; ++bin) {
      const float distance = std::abs(static_cast<float>(bin) - centre);
      filters[static_cast<std::size_t>(band) * kMelFilterBins + bin] =
          fill.melFilters.value_or(std::max(0.0f, 1.0f - distance / 2.0f) * 0.01f);
    }
  }
  floats(filters);
  int32(kTextTokens);
  for (std::int32_t id = 0; id < kTextTokens; ++id) {
    const std::string text = tokenText(id);
    int32(static_cast<std::int32_t>(text.size()));
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  written.vocabularyEnd = static_cast<std::uint64_t>(out.tellp());

  std::mt19937 random(seed);
  std::uniform_real_distribution<float> weight(-0.05f, 0.05f);
  std::vector<float> values;
  std::vector<ggml_fp16_t> halves;
  for (const TensorLayout& tensor : expectedTensors(shape)) {
    written.tensorStarts.push_back(static_cast<std::uint64_t>(out.tellp()));
    int dimensions = 4;
    while (dimensions > 1 && tensor.shape[static_cast<std::size_t>(dimensions - 1)] == 1) --dimensions;
    int32(dimensions);
    int32(static_cast<std::int32_t>(tensor.name.size()));
    int32(tensor.type);
    for (int i = 0; i < dimensions; ++i) int32(static_cast<std::int32_t>(tensor.shape[static_cast<std::size_t>(i)]));
    out.write(tensor.name.data(), static_cast<std::streamsize>(tensor.name.size()));

    const std::size_t count = static_cast<std::size_t>(tensor.shape[0] * tensor.shape[1] * tensor.shape[2] * tensor.shape[3]);
    const bool normWeight = tensor.name.ends_with("ln.weight") || tensor.name.ends_with("ln_post.weight");
    const bool bias = tensor.name.ends_with(".bias");
    values.resize(count);
    for (float& value : values) value = fill.weights ? *fill.weights : normWeight ? 1.0f : bias ? 0.0f : weight(random);
    if (tensor.type == GGML_TYPE_F32) {
      floats(values);
    } else {
      halves.resize(count);
      ggml_fp32_to_fp16_row(values.data(), halves.data(), static_cast<std::int64_t>(count));
      out.write(reinterpret_cast<const char*>(halves.data()), static_cast<std::streamsize>(count * sizeof(ggml_fp16_t)));
    }
  }
  written.size = static_cast<std::uint64_t>(out.tellp());
  out.close();
  if (!out) return std::nullopt;
  return written;
}

}  // namespace nuvaro::worker::whisper::testing
