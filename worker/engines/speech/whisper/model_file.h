// whisper.cpp's model file: its hyperparameters, the tensors they call for,
// and the check of a file before whisper.cpp reads it. whisper.cpp trusts
// the file: an unknown weight type or a file cut inside its header aborts the
// process, and a file cut after its vocabulary loads as an empty model.
#pragma once

#include <ggml.h>

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <variant>
#include <vector>

#include "worker/engines/speech/whisper/whisper_error.h"

namespace nuvaro::worker::whisper {

// The file's header, in its order, each a 32-bit little-endian integer.
struct ModelHyperparameters {
  std::int32_t vocabularySize = 0;
  std::int32_t audioContext = 0;
  std::int32_t audioState = 0;
  std::int32_t audioHeads = 0;
  std::int32_t audioLayers = 0;
  std::int32_t textContext = 0;
  std::int32_t textState = 0;
  std::int32_t textHeads = 0;
  std::int32_t textLayers = 0;
  std::int32_t melBands = 0;
  std::int32_t fileType = 0;  // a ggml_ftype, plus 1000 times the quantisation version when quantised
  bool operator==(const ModelHyperparameters&) const = default;
};

// The frequency bins of each mel filter: whisper.cpp's 400-sample FFT.
inline constexpr std::int32_t kMelFilterBins = 201;
// The encoder's positions: 30 s of audio in 20 ms steps.
inline constexpr std::int32_t kAudioContext = 1500;
// Vocabulary sizes of the architecture: English only, multilingual, and
// multilingual with one language more.
inline constexpr std::int32_t kEnglishVocabularySize = 51864;
inline constexpr std::int32_t kLargestVocabularySize = 51866;

// One tensor as whisper.cpp builds it: shape in ggml's order, missing
// dimensions 1.
struct TensorLayout {
  std::string name;
  std::array<std::int64_t, 4> shape{1, 1, 1, 1};
  ggml_type type = GGML_TYPE_F32;
  bool operator==(const TensorLayout&) const = default;
};

// The ggml type of the large weights for `fileType`, or none for a file type
// whisper.cpp cannot load safely (unknown, or quantised in another version).
std::expected<ggml_type, WhisperError> weightType(std::int32_t fileType);

// Fails with a text naming the first value out of range: the values whisper.cpp
// builds its model from without checking them, each within the largest
// published architecture (large-v3) with a small margin.
std::expected<void, WhisperError> checkHyperparameters(const ModelHyperparameters& hyperparameters);

// Every tensor of a model with valid `hyperparameters`, in the order the
// conversion writes them.
std::vector<TensorLayout> expectedTensors(const ModelHyperparameters& hyperparameters);

// The bytes of the data of a tensor laid out as `tensor`.
std::uint64_t tensorBytes(const TensorLayout& tensor);

// The bytes of all the tensors of a model with valid `hyperparameters`: what
// whisper.cpp allocates for its weights.
std::uint64_t weightBytes(const ModelHyperparameters& hyperparameters);

// A checked file as whisper.cpp will read it: its headers (hyperparameters,
// mel filters, vocabulary, each tensor's header) as read during the check,
// and the file ranges of the tensors' data between them.
struct ModelFileLayout {
  struct Range {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
  };
  using Chunk = std::variant<std::string, Range>;

  ModelHyperparameters hyperparameters;
  std::vector<Chunk> chunks;  // in file order, covering the whole file
  std::uint64_t size = 0;     // the file's length in bytes
};

// Reads the model file open at `fd` from its start and checks it: the magic,
// the hyperparameters, the weights against `memoryBytes` (what the system can
// give), the mel filters' size, the vocabulary, then every tensor's name,
// shape, type and size against the file's length, each tensor once, all of
// them, and nothing after the last. Fails with a text saying what is wrong;
// leaves the descriptor's position anywhere.
std::expected<ModelFileLayout, WhisperError> checkModelFile(int fd, std::uint64_t memoryBytes);

}  // namespace nuvaro::worker::whisper
