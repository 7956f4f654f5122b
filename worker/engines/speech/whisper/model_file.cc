/*
 * Checks a model file from front to back before whisper.cpp loads it, and records how it is laid
 * out. checkModelFile drives one forward-only LayoutReader through the magic, hyperparameters, mel
 * filters, vocabulary and tensors, so the steps cannot be reordered. Header bytes are kept as
 * strings, tensor data only as ranges. Everything after the hyperparameters is judged against
 * them: expectedTensors derives names, shapes and types, which serve both the memory bound and the
 * comparison with the file. That derivation needs hyperparameters checkHyperparameters has
 * accepted.
 */
#include "worker/engines/speech/whisper/model_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <map>
#include <optional>

#include "worker/engines/model_files/block_reader.h"
#include "worker/engines/model_files/model_folder.h"

namespace nuvaro::worker::whisper {
namespace {

// LayoutReader::int32 copies file bytes straight into an integer, so a big-endian host would read
// each value with its bytes reversed.
static_assert(std::endian::native == std::endian::little, "model files are little-endian");

// The file types whisper.cpp's conversion and quantisation write, compared as
// numbers: a file's value may be none of ggml_ftype's.
constexpr std::array<std::int32_t, 12> kFileTypes{
    GGML_FTYPE_ALL_F32,     GGML_FTYPE_MOSTLY_F16,  GGML_FTYPE_MOSTLY_Q4_0, GGML_FTYPE_MOSTLY_Q4_1,
    GGML_FTYPE_MOSTLY_Q5_0, GGML_FTYPE_MOSTLY_Q5_1, GGML_FTYPE_MOSTLY_Q8_0, GGML_FTYPE_MOSTLY_Q2_K,
    GGML_FTYPE_MOSTLY_Q3_K, GGML_FTYPE_MOSTLY_Q4_K, GGML_FTYPE_MOSTLY_Q5_K, GGML_FTYPE_MOSTLY_Q6_K,
};

// The largest published architecture, large-v3, is 1280 wide with 20 heads
// and 32 layers each side; these leave a fifth more. Larger values are no
// model anyone publishes, only a way to make whisper.cpp allocate past memory.
constexpr std::int32_t kMaxState = 1536;
constexpr std::int32_t kMaxHeads = 24;
constexpr std::int32_t kMaxLayers = 40;
constexpr std::int32_t kMaxTextContext = 448;
constexpr std::int32_t kMinTextContext = 16;
// Unsigned, so that one comparison in readVocabulary refuses negative lengths along with long
// ones.
constexpr std::uint32_t kMaxTokenBytes = 4096;
constexpr std::int32_t kMaxNameBytes = 256;

WhisperError invalid(const std::string& what) { return WhisperError{"not a whisper.cpp model: " + what}; }

bool within(std::int32_t value, std::int32_t low, std::int32_t high) { return value >= low && value <= high; }

// Reads the file in order, keeping what it reads as the layout's chunks. The
// headers are thousands of small fields (the vocabulary alone is two for each
// of some 50,000 tokens), so they are read in blocks.
class LayoutReader {
 public:
  LayoutReader(int fd, std::uint64_t size) : blocks_(fd, size, kBlockBytes) {}

  std::uint64_t remaining() const { return blocks_.remaining(); }

  // `count` bytes of header; none when the file ends first or cannot be read.
  std::optional<std::string> header(std::uint64_t count) {
    // Compared before the string is allocated, so a length field claiming gigabytes costs no
    // memory.
    if (count > remaining()) return std::nullopt;
    std::string bytes(static_cast<std::size_t>(count), '\0');
    if (!blocks_.read(bytes.data(), count)) return std::nullopt;
    // Neighbouring headers join into one string; a new one starts only at the front of the file or
    // after a data range. The magic, filters, vocabulary and first tensor header therefore share a
    // chunk, and a file of 50 tensors gives 100 chunks, strings and ranges in turn.
    if (chunks_.empty() || !std::holds_alternative<std::string>(chunks_.back())) chunks_.emplace_back(std::string());
    std::get<std::string>(chunks_.back()) += bytes;
    return bytes;
  }

  std::optional<std::int32_t> int32() {
    auto bytes = header(sizeof(std::int32_t));
    if (!bytes) return std::nullopt;
    std::int32_t value;
    std::memcpy(&value, bytes->data(), sizeof value);
    return value;
  }

  // Passes over `count` bytes of tensor data; false when the file ends first.
  bool data(std::uint64_t count) {
    // Taken before the skip, which moves the position past the data.
    const std::uint64_t at = blocks_.position();
    if (!blocks_.skip(count)) return false;
    chunks_.emplace_back(ModelFileLayout::Range{at, count});
    return true;
  }

  // Leaves the reader without chunks, so it is called once, after the last read.
  std::vector<ModelFileLayout::Chunk> takeChunks() { return std::move(chunks_); }

 private:
  static constexpr std::uint64_t kBlockBytes = 16 * 1024;

  model_files::BlockReader blocks_;
  std::vector<ModelFileLayout::Chunk> chunks_;
};

// Fills the struct by position: the order of its fields is the order of the file, and moving a
// field would silently swap values. Nothing is judged here beyond the file's length.
std::expected<ModelHyperparameters, WhisperError> readHyperparameters(LayoutReader& reader) {
  std::array<std::int32_t, 11> values{};
  for (std::int32_t& value : values) {
    auto read = reader.int32();
    if (!read) return std::unexpected(invalid("the file ends inside its hyperparameters"));
    value = *read;
  }
  return ModelHyperparameters{values[0], values[1], values[2], values[3], values[4], values[5],
                              values[6], values[7], values[8], values[9], values[10]};
}

std::expected<void, WhisperError> readMelFilters(LayoutReader& reader, std::int32_t melBands) {
  const auto bands = reader.int32();
  const auto bins = reader.int32();
  if (!bands || !bins) return std::unexpected(invalid("the file ends inside its mel filters"));
  // Tested before the multiplication below, so the casts to unsigned never see a negative number.
  if (*bands != melBands || *bins != kMelFilterBins) {
    return std::unexpected(invalid("mel filters of " + std::to_string(*bands) + " by " + std::to_string(*bins)));
  }
  // For 80 bands this is 80 * 201 * 4 = 64,320 bytes. The coefficients are kept but not examined.
  if (!reader.header(static_cast<std::uint64_t>(*bands) * static_cast<std::uint64_t>(*bins) * sizeof(float))) {
    return std::unexpected(invalid("the file ends inside its mel filters"));
  }
  return {};
}

std::expected<void, WhisperError> readVocabulary(LayoutReader& reader, std::int32_t vocabularySize) {
  const auto count = reader.int32();
  if (!count) return std::unexpected(invalid("the file ends before its vocabulary"));
  // Fewer tokens than the vocabulary size are accepted: the test model writes 50,257 for a size of
  // 51,865.
  if (*count < 0 || *count > vocabularySize) {
    return std::unexpected(invalid(std::to_string(*count) + " tokens for a vocabulary of " + std::to_string(vocabularySize)));
  }
  for (std::int32_t i = 0; i < *count; ++i) {
    const auto length = reader.int32();
    if (!length) return std::unexpected(invalid("the file ends inside its vocabulary"));
    // A negative length turns into a huge one here, -1 into 4,294,967,295, and is refused. A
    // length of 0 passes.
    if (static_cast<std::uint32_t>(*length) > kMaxTokenBytes) {
      return std::unexpected(invalid("token " + std::to_string(i) + " of " + std::to_string(static_cast<std::uint32_t>(*length)) + " bytes"));
    }
    if (!reader.header(static_cast<std::uint32_t>(*length))) return std::unexpected(invalid("the file ends inside its vocabulary"));
  }
  return {};
}

}  // namespace

std::expected<ggml_type, WhisperError> weightType(std::int32_t fileType) {
  // With a factor of 1000, 2007 splits into version 2 and number 7.
  const std::int32_t version = fileType / GGML_QNT_VERSION_FACTOR;
  const std::int32_t number = fileType % GGML_QNT_VERSION_FACTOR;
  // The sign is tested on the whole value, because the remainder of -1000 is 0, which is a known
  // number.
  if (fileType < 0 || std::find(kFileTypes.begin(), kFileTypes.end(), number) == kFileTypes.end()) {
    return std::unexpected(invalid("unknown weight type " + std::to_string(fileType)));
  }
  const auto type = static_cast<ggml_ftype>(number);
  const bool quantised = type != GGML_FTYPE_ALL_F32 && type != GGML_FTYPE_MOSTLY_F16;
  // Quantised blocks changed layout between versions, and whisper.cpp reads
  // only the present one; the unquantised types are the same in every version.
  if (quantised ? version != GGML_QNT_VERSION : version != 0 && version != GGML_QNT_VERSION) {
    return std::unexpected(invalid("weights of quantisation version " + std::to_string(version)));
  }
  // Gives the type of the large matrices only; expectedTensors decides which tensors stay in
  // single or half precision.
  return ggml_ftype_to_ggml_type(type);
}

std::expected<void, WhisperError> checkHyperparameters(const ModelHyperparameters& h) {
  const auto outOfRange = [](const char* name, std::int32_t value) {
    return std::unexpected(invalid(std::string(name) + " " + std::to_string(value) + " out of range"));
  };
  if (!within(h.vocabularySize, kEnglishVocabularySize, kLargestVocabularySize)) return outOfRange("vocabulary size", h.vocabularySize);
  if (h.audioContext != kAudioContext) return outOfRange("audio context", h.audioContext);
  if (!within(h.audioState, 1, kMaxState)) return outOfRange("audio state", h.audioState);
  // The range test comes first, so the remainder is never taken by zero. Each head gets an equal
  // share of the state: 1280 over 20 heads is 64.
  if (!within(h.audioHeads, 1, kMaxHeads) || h.audioState % h.audioHeads != 0) return outOfRange("audio heads", h.audioHeads);
  if (!within(h.audioLayers, 1, kMaxLayers)) return outOfRange("audio layers", h.audioLayers);
  if (!within(h.textContext, kMinTextContext, kMaxTextContext)) return outOfRange("text context", h.textContext);
  // The decoder's cross-attention reads the encoder's output as it is.
  if (h.textState != h.audioState) return outOfRange("text state", h.textState);
  if (!within(h.textHeads, 1, kMaxHeads) || h.textState % h.textHeads != 0) return outOfRange("text heads", h.textHeads);
  if (!within(h.textLayers, 1, kMaxLayers)) return outOfRange("text layers", h.textLayers);
  if (h.melBands != 80 && h.melBands != 128) return outOfRange("mel bands", h.melBands);
  // Success here is what lets expectedTensors use the result of weightType without testing it.
  auto type = weightType(h.fileType);
  if (!type) return std::unexpected(type.error());
  // Quantised rows are whole blocks.
  if (h.audioState % ggml_blck_size(*type) != 0) return outOfRange("audio state", h.audioState);
  return {};
}

// Gives 11 tensors outside the layers, 15 for each encoder layer and 24 for each decoder layer, so
// one layer on each side makes 50.
std::vector<TensorLayout> expectedTensors(const ModelHyperparameters& h) {
  // Dereferenced untested: hyperparameters that checkHyperparameters would refuse for their file
  // type are undefined behaviour here.
  const ggml_type weights = *weightType(h.fileType);
  // The convolutions stay in half precision unless everything is single.
  const ggml_type convolutions = weights == GGML_TYPE_F32 ? GGML_TYPE_F32 : GGML_TYPE_F16;
  const std::int64_t state = h.audioState;
  std::vector<TensorLayout> tensors;
  const auto add = [&](std::string name, std::array<std::int64_t, 4> shape, ggml_type type) {
    tensors.push_back(TensorLayout{std::move(name), shape, type});
  };
  // Norms and biases stay in single precision whatever the file type.
  const auto vector = [&](const std::string& name, std::int64_t length) { add(name, {length, 1, 1, 1}, GGML_TYPE_F32); };
  // Columns come first because ggml's first dimension is the length of a row, the unit that
  // quantisation divides into blocks.
  const auto matrix = [&](const std::string& name, std::int64_t columns, std::int64_t rows) {
    add(name, {columns, rows, 1, 1}, weights);
  };
  // One attention or MLP block: layer norm, then the projections.
  const auto attention = [&](const std::string& prefix, const std::string& norm) {
    vector(prefix + norm + ".weight", state);
    vector(prefix + norm + ".bias", state);
    // The norm's name selects the projections: "cross_attn_ln" under "decoder.blocks.0." leads to
    // "decoder.blocks.0.cross_attn.query.weight".
    const std::string attention = norm == "attn_ln" ? "attn" : "cross_attn";
    matrix(prefix + attention + ".query.weight", state, state);
    vector(prefix + attention + ".query.bias", state);
    // The key projection has no bias, unlike the other three; adding one would make checkModelFile
    // report a missing tensor.
    matrix(prefix + attention + ".key.weight", state, state);
    matrix(prefix + attention + ".value.weight", state, state);
    vector(prefix + attention + ".value.bias", state);
    matrix(prefix + attention + ".out.weight", state, state);
    vector(prefix + attention + ".out.bias", state);
  };
  const auto mlp = [&](const std::string& prefix) {
    vector(prefix + "mlp_ln.weight", state);
    vector(prefix + "mlp_ln.bias", state);
    matrix(prefix + "mlp.0.weight", state, 4 * state);
    vector(prefix + "mlp.0.bias", 4 * state);
    matrix(prefix + "mlp.2.weight", 4 * state, state);
    vector(prefix + "mlp.2.bias", state);
  };

  add("encoder.positional_embedding", {state, h.audioContext, 1, 1}, GGML_TYPE_F32);
  add("encoder.conv1.weight", {3, h.melBands, state, 1}, convolutions);
  // The convolution biases are one column by `state` rows, not plain vectors. The shape comparison
  // tells {1, 64} from {64, 1}.
  add("encoder.conv1.bias", {1, state, 1, 1}, GGML_TYPE_F32);
  add("encoder.conv2.weight", {3, state, state, 1}, convolutions);
  add("encoder.conv2.bias", {1, state, 1, 1}, GGML_TYPE_F32);
  vector("encoder.ln_post.weight", state);
  vector("encoder.ln_post.bias", state);
  for (std::int32_t layer = 0; layer < h.audioLayers; ++layer) {
    const std::string prefix = "encoder.blocks." + std::to_string(layer) + ".";
    mlp(prefix);
    attention(prefix, "attn_ln");
  }
  add("decoder.positional_embedding", {state, h.textContext, 1, 1}, GGML_TYPE_F32);
  matrix("decoder.token_embedding.weight", state, h.vocabularySize);
  vector("decoder.ln.weight", state);
  vector("decoder.ln.bias", state);
  for (std::int32_t layer = 0; layer < h.textLayers; ++layer) {
    const std::string prefix = "decoder.blocks." + std::to_string(layer) + ".";
    mlp(prefix);
    attention(prefix, "attn_ln");
    attention(prefix, "cross_attn_ln");
  }
  return tensors;
}

// Bytes of one row times the number of rows: 384 by 384 in half precision is 768 * 384 = 294,912.
// The row must be whole blocks.
std::uint64_t tensorBytes(const TensorLayout& tensor) {
  return ggml_row_size(tensor.type, tensor.shape[0]) * static_cast<std::uint64_t>(tensor.shape[1] * tensor.shape[2] * tensor.shape[3]);
}

std::uint64_t weightBytes(const ModelHyperparameters& hyperparameters) {
  std::uint64_t total = 0;
  for (const TensorLayout& tensor : expectedTensors(hyperparameters)) total += tensorBytes(tensor);
  return total;
}

std::expected<ModelFileLayout, WhisperError> checkModelFile(int fd, std::uint64_t memoryBytes) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return std::unexpected(WhisperError{"cannot read the model file"});
  if (!S_ISREG(status.st_mode)) return std::unexpected(WhisperError{"the model is not a regular file"});
  // The length is taken once, and every later bound as well as the returned size rests on it.
  LayoutReader reader(fd, static_cast<std::uint64_t>(status.st_size));

  const auto magic = reader.int32();
  if (!magic || static_cast<std::uint32_t>(*magic) != GGML_FILE_MAGIC) return std::unexpected(invalid("no ggml magic"));
  auto hyperparameters = readHyperparameters(reader);
  if (!hyperparameters) return std::unexpected(hyperparameters.error());
  // Has to precede weightBytes and the readers below, which rely on the ranges it establishes.
  if (auto valid = checkHyperparameters(*hyperparameters); !valid) return std::unexpected(valid.error());
  // whisper.cpp aborts the process when it cannot allocate its weights; the
  // file's length is no bound, since a sparse file holds them as holes.
  if (const std::uint64_t weights = weightBytes(*hyperparameters); weights > memoryBytes) {
    return std::unexpected(WhisperError{"the model's " + std::to_string(weights >> 20) + " MB of weights are more than the " +
                                        std::to_string(memoryBytes >> 20) + " MB of memory available"});
  }
  if (auto filters = readMelFilters(reader, hyperparameters->melBands); !filters) return std::unexpected(filters.error());
  if (auto vocabulary = readVocabulary(reader, hyperparameters->vocabularySize); !vocabulary) {
    return std::unexpected(vocabulary.error());
  }

  // Keyed by name, so the file may hold its tensors in any order.
  std::map<std::string, TensorLayout> wanted;
  for (TensorLayout& tensor : expectedTensors(*hyperparameters)) wanted.emplace(tensor.name, std::move(tensor));
  // Each round either fails or removes one entry, so the loop ends after as many rounds as there
  // are expected tensors.
  while (!wanted.empty()) {
    const auto dimensions = reader.int32();
    const auto nameLength = reader.int32();
    const auto type = reader.int32();
    if (!dimensions || !nameLength || !type) {
      return std::unexpected(invalid(std::to_string(wanted.size()) + " tensors missing, among them " + wanted.begin()->first));
    }
    if (!within(*dimensions, 1, 4) || !within(*nameLength, 1, kMaxNameBytes)) {
      return std::unexpected(invalid("a tensor header of " + std::to_string(*dimensions) + " dimensions and a name of " +
                                     std::to_string(*nameLength) + " bytes"));
    }
    // Dimensions the header omits stay 1, so a one-dimensional bias of 64 compares equal to {64,
    // 1, 1, 1}.
    std::array<std::int64_t, 4> shape{1, 1, 1, 1};
    for (std::int32_t i = 0; i < *dimensions; ++i) {
      const auto extent = reader.int32();
      if (!extent) return std::unexpected(invalid("the file ends inside a tensor header"));
      // Zero and negative extents need no test of their own, as the comparison with the expected
      // shape refuses them.
      shape[static_cast<std::size_t>(i)] = *extent;
    }
    const auto name = reader.header(static_cast<std::uint64_t>(*nameLength));
    if (!name) return std::unexpected(invalid("the file ends inside a tensor header"));
    const auto found = wanted.find(*name);
    if (found == wanted.end()) return std::unexpected(invalid("an unknown or repeated tensor " + *name));
    // Refers into the map, so it must not be used after the erase below.
    const TensorLayout& tensor = found->second;
    if (shape != tensor.shape) return std::unexpected(invalid("tensor " + *name + " has the wrong shape"));
    if (*type != tensor.type) return std::unexpected(invalid("tensor " + *name + " has weight type " + std::to_string(*type)));
    if (!reader.data(tensorBytes(tensor))) return std::unexpected(invalid("the file ends inside tensor " + *name));
    // A second tensor of the same name is no longer found and fails as repeated.
    wanted.erase(found);
  }
  if (reader.remaining() != 0) return std::unexpected(invalid(std::to_string(reader.remaining()) + " bytes after the last tensor"));
  return ModelFileLayout{*hyperparameters, reader.takeChunks(), static_cast<std::uint64_t>(status.st_size)};
}

}  // namespace nuvaro::worker::whisper
