#include "worker/engines/answer/llama/gguf_file.h"

#include <ggml.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <unordered_set>

#include "worker/engines/model_files/block_reader.h"
#include "worker/engines/model_files/model_folder.h"

namespace nuvaro::worker::llama {
namespace {

static_assert(std::endian::native == std::endian::little, "GGUF files are read as little-endian");

constexpr std::uint64_t kDefaultAlignment = 32;
// ggml's own bound: a name of up to 63 bytes.
constexpr std::uint64_t kMaxTensorName = GGML_MAX_NAME - 1;

std::unexpected<std::string> bad(const std::string& what) { return std::unexpected("not a GGUF model: " + what); }
std::unexpected<std::string> beyond(const std::string& what) {
  return std::unexpected("a GGUF header beyond what a model holds: " + what);
}

std::uint64_t elementSize(GgufType type) {
  switch (type) {
    case GgufType::uint8: case GgufType::int8: case GgufType::boolean: return 1;
    case GgufType::uint16: case GgufType::int16: return 2;
    case GgufType::uint32: case GgufType::int32: case GgufType::float32: return 4;
    case GgufType::uint64: case GgufType::int64: case GgufType::float64: return 8;
    case GgufType::string: return 8;  // its length, at least
    case GgufType::array: return 0;
  }
  return 0;
}

bool knownType(std::uint32_t type) { return type <= static_cast<std::uint32_t>(GgufType::float64); }

// Reads the file in order through a buffer of large blocks: the metadata is
// hundreds of thousands of small fields (a vocabulary and its merges).
class SequentialReader {
 public:
  SequentialReader(int fd, std::uint64_t size) : blocks_(fd, size, kBlockBytes) {}

  std::uint64_t position() const { return blocks_.position(); }
  std::uint64_t remaining() const { return blocks_.remaining(); }

  bool bytes(void* output, std::uint64_t count) { return blocks_.read(output, count); }

  template <typename T>
  std::optional<T> value() {
    T result;
    if (!bytes(&result, sizeof result)) return std::nullopt;
    return result;
  }

  // A string; none when its length passes what is left of the file or `cap`.
  std::optional<std::string> text(std::uint64_t cap) {
    const auto length = value<std::uint64_t>();
    if (!length || *length > cap || *length > remaining()) return std::nullopt;
    std::string result(static_cast<std::size_t>(*length), '\0');
    if (!bytes(result.data(), *length)) return std::nullopt;
    return result;
  }

 private:
  static constexpr std::uint64_t kBlockBytes = 256 * 1024;

  model_files::BlockReader blocks_;
};

// Reads the metadata. Each length is checked before anything is made for
// it: against what is left of the file, the bound of its kind, and what is
// left of kMaxGgufMetadataBytes from the metadata's start.
class MetadataReader {
 public:
  explicit MetadataReader(SequentialReader& file) : file_(file), end_(file.position() + kMaxGgufMetadataBytes) {}

  SequentialReader& file() { return file_; }

  // What is left of the metadata's bound.
  std::uint64_t left() const { return end_ - std::min(end_, file_.position()); }

  // Fails when `bytes` more, read whole at `where`, would pass the file's
  // end or the metadata's bound.
  std::expected<void, std::string> room(std::uint64_t bytes, const std::string& where) const {
    if (bytes > file_.remaining()) return bad("the file ends inside " + where);
    if (bytes > left()) {
      return beyond("the metadata passes " + std::to_string(kMaxGgufMetadataBytes >> 20) + " MiB at " + where);
    }
    return {};
  }

  // The length of a string at `where`, checked as `room` does and against `cap`.
  std::expected<std::uint64_t, std::string> stringLength(std::uint64_t cap, const std::string& where) {
    const auto length = file_.value<std::uint64_t>();
    if (!length) return bad("the file ends inside " + where);
    if (*length > cap) {
      return beyond(where + " has a string of " + std::to_string(*length) + " bytes, more than " + std::to_string(cap));
    }
    if (auto fits = room(*length, where); !fits) return std::unexpected(fits.error());
    return *length;
  }

  std::expected<std::string, std::string> text(std::uint64_t cap, const std::string& where) {
    const auto length = stringLength(cap, where);
    if (!length) return std::unexpected(length.error());
    std::string result(static_cast<std::size_t>(*length), '\0');
    if (!file_.bytes(result.data(), *length)) return bad("the file ends inside " + where);
    return result;
  }

 private:
  SequentialReader& file_;
  std::uint64_t end_;
};

// The number of `type` stored at `bytes`, as a double.
double widened(GgufType type, const char* bytes) {
  const auto as = [bytes]<typename T>(T) {
    T value;
    std::memcpy(&value, bytes, sizeof value);
    return static_cast<double>(value);
  };
  switch (type) {
    case GgufType::uint8: return as(std::uint8_t{});
    case GgufType::int8: return as(std::int8_t{});
    case GgufType::uint16: return as(std::uint16_t{});
    case GgufType::int16: return as(std::int16_t{});
    case GgufType::uint32: return as(std::uint32_t{});
    case GgufType::int32: return as(std::int32_t{});
    case GgufType::float32: return as(float{});
    case GgufType::boolean: return as(std::uint8_t{}) != 0 ? 1.0 : 0.0;
    case GgufType::uint64: return as(std::uint64_t{});
    case GgufType::int64: return as(std::int64_t{});
    case GgufType::float64: return as(double{});
    case GgufType::string: case GgufType::array: break;
  }
  return 0;
}

// A scalar of `type` stored at `bytes`, held as the widest type of its kind.
std::variant<std::monostate, std::int64_t, std::uint64_t, double, bool, std::string> scalarOf(GgufType type, const char* bytes) {
  const auto as = [bytes]<typename T>(T value) {
    std::memcpy(&value, bytes, sizeof value);
    return value;
  };
  switch (type) {
    case GgufType::uint8: return std::uint64_t{as(std::uint8_t{})};
    case GgufType::uint16: return std::uint64_t{as(std::uint16_t{})};
    case GgufType::uint32: return std::uint64_t{as(std::uint32_t{})};
    case GgufType::uint64: return as(std::uint64_t{});
    case GgufType::int8: return std::int64_t{as(std::int8_t{})};
    case GgufType::int16: return std::int64_t{as(std::int16_t{})};
    case GgufType::int32: return std::int64_t{as(std::int32_t{})};
    case GgufType::int64: return as(std::int64_t{});
    case GgufType::boolean: return as(std::uint8_t{}) != 0;
    case GgufType::float32: case GgufType::float64: return widened(type, bytes);
    case GgufType::string: case GgufType::array: break;
  }
  return std::monostate{};
}

// An array of strings, end to end. Its text is made once with room for all
// that is left of the metadata's bound, which no text can pass: so it never
// grows to twice its size by doubling, and the pages of the room it does
// not fill are never touched, so they take no memory.
std::expected<void, std::string> readStrings(MetadataReader& metadata, GgufValue& value, const std::string& key) {
  SequentialReader& file = metadata.file();
  if (auto fits = metadata.room(value.count * 8, key); !fits) return fits;  // a length each, at least
  value.text.reserve(static_cast<std::size_t>(metadata.left()));
  value.ends.reserve(static_cast<std::size_t>(value.count));
  for (std::uint64_t i = 0; i < value.count; ++i) {
    const auto length = metadata.stringLength(kMaxGgufStringBytes, key);
    if (!length) return std::unexpected(length.error());
    const std::size_t at = value.text.size();
    value.text.resize(at + static_cast<std::size_t>(*length));
    if (!file.bytes(value.text.data() + at, *length)) return bad("the file ends inside the value of " + key);
    value.ends.push_back(value.text.size());
  }
  return {};
}

std::expected<GgufValue, std::string> readValue(MetadataReader& metadata, GgufType type, const std::string& key) {
  SequentialReader& file = metadata.file();
  GgufValue value;
  value.type = type;
  const auto truncated = [&] { return bad("the file ends inside the value of " + key); };
  switch (type) {
    case GgufType::string: {
      auto text = metadata.text(kMaxGgufStringBytes, key);
      if (!text) return std::unexpected(text.error());
      value.scalar = std::move(*text);
      return value;
    }
    case GgufType::array: {
      const auto elementType = file.value<std::uint32_t>();
      const auto count = file.value<std::uint64_t>();
      if (!elementType || !count) return truncated();
      if (!knownType(*elementType) || *elementType == static_cast<std::uint32_t>(GgufType::array)) {
        return bad(key + " is an array of unknown type " + std::to_string(*elementType));
      }
      value.elementType = static_cast<GgufType>(*elementType);
      value.count = *count;
      if (*count > file.remaining() / elementSize(value.elementType)) return truncated();
      if (*count > kMaxGgufArrayLength) {
        return beyond(key + " is an array of " + std::to_string(*count) + " elements, more than " + std::to_string(kMaxGgufArrayLength));
      }
      if (value.elementType == GgufType::string) {
        if (auto read = readStrings(metadata, value, key); !read) return std::unexpected(read.error());
        return value;
      }
      // Kept as stored: token types and scores are as long as the vocabulary.
      const std::uint64_t bytes = *count * elementSize(value.elementType);
      if (auto fits = metadata.room(bytes, key); !fits) return std::unexpected(fits.error());
      value.raw.resize(static_cast<std::size_t>(bytes));
      if (!file.bytes(value.raw.data(), value.raw.size())) return truncated();
      return value;
    }
    case GgufType::uint8: case GgufType::int8: case GgufType::uint16: case GgufType::int16: case GgufType::uint32:
    case GgufType::int32: case GgufType::float32: case GgufType::boolean: case GgufType::uint64: case GgufType::int64:
    case GgufType::float64: {
      char bytes[8] = {};
      if (!file.bytes(bytes, elementSize(type))) return truncated();
      value.scalar = scalarOf(type, bytes);
      return value;
    }
  }
  return bad(key + " has unknown type");
}

// The tensor's bytes as ggml computes them, or none when its type is unknown
// or retired, its rows are not whole blocks, or its size does not fit.
std::optional<std::uint64_t> tensorBytes(std::uint32_t type, const std::vector<std::int64_t>& shape) {
  if (type >= GGML_TYPE_COUNT) return std::nullopt;
  const auto ggmlType = static_cast<ggml_type>(type);
  const std::int64_t block = ggml_blck_size(ggmlType);
  const std::size_t typeSize = ggml_type_size(ggmlType);
  if (block <= 0 || typeSize == 0 || shape[0] % block != 0) return std::nullopt;
  std::uint64_t rows = 1;
  for (std::size_t i = 1; i < shape.size(); ++i) {
    const auto extent = static_cast<std::uint64_t>(shape[i]);
    if (extent != 0 && rows > std::numeric_limits<std::int64_t>::max() / extent) return std::nullopt;
    rows *= extent;
  }
  const std::uint64_t rowBytes = static_cast<std::uint64_t>(shape[0] / block) * typeSize;
  if (rows != 0 && rowBytes > std::numeric_limits<std::int64_t>::max() / rows) return std::nullopt;
  return rowBytes * rows;
}

}  // namespace

std::optional<std::int64_t> GgufValue::integer() const {
  if (const auto* value = std::get_if<std::int64_t>(&scalar)) return *value;
  if (const auto* value = std::get_if<std::uint64_t>(&scalar)) {
    if (*value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(*value);
  }
  return std::nullopt;
}

std::optional<double> GgufValue::number() const {
  if (const auto* value = std::get_if<double>(&scalar)) return *value;
  if (auto value = integer()) return static_cast<double>(*value);
  return std::nullopt;
}

std::string_view GgufValue::element(std::size_t index) const {
  const std::uint64_t start = index == 0 ? 0 : ends[index - 1];
  return std::string_view(text).substr(static_cast<std::size_t>(start), static_cast<std::size_t>(ends[index] - start));
}

double GgufValue::numberAt(std::size_t index) const {
  return widened(elementType, raw.data() + index * elementSize(elementType));
}

const GgufValue* GgufFile::find(std::string_view key) const {
  const auto found = metadata.find(key);
  return found == metadata.end() ? nullptr : &found->second;
}

std::expected<GgufFile, std::string> readGgufFile(int fd, std::uint64_t size) {
  SequentialReader reader(fd, size);
  char magic[4];
  if (!reader.bytes(magic, sizeof magic) || std::memcmp(magic, "GGUF", 4) != 0) return bad("no GGUF magic");
  GgufFile file;
  const auto version = reader.value<std::uint32_t>();
  const auto tensorCount = reader.value<std::uint64_t>();
  const auto keyCount = reader.value<std::uint64_t>();
  if (!version || !tensorCount || !keyCount) return bad("the file ends inside its header");
  if (*version != 2 && *version != 3) return bad("version " + std::to_string(*version));
  file.version = *version;
  // Each key takes at least its length and type, each tensor its name's
  // length, one dimension, its type and its offset.
  if (*keyCount > reader.remaining() / 12 || *tensorCount > reader.remaining() / 28) return bad("more entries than the file holds");
  if (*keyCount > kMaxGgufKeys) {
    return beyond(std::to_string(*keyCount) + " metadata keys, more than " + std::to_string(kMaxGgufKeys));
  }
  if (*tensorCount > kMaxGgufTensors) {
    return beyond(std::to_string(*tensorCount) + " tensors, more than " + std::to_string(kMaxGgufTensors));
  }

  MetadataReader metadata(reader);
  const std::uint64_t metadataStart = reader.position();
  for (std::uint64_t i = 0; i < *keyCount; ++i) {
    auto key = metadata.text(kMaxGgufKeyBytes, "a metadata key");
    if (!key) return std::unexpected(key.error());
    const auto type = reader.value<std::uint32_t>();
    if (!type) return bad("the file ends inside its metadata");
    if (key->empty()) return bad("an empty metadata key");
    if (!knownType(*type)) return bad(*key + " has unknown type " + std::to_string(*type));
    auto value = readValue(metadata, static_cast<GgufType>(*type), *key);
    if (!value) return std::unexpected(value.error());
    if (!file.metadata.emplace(std::move(*key), std::move(*value)).second) return bad("a repeated metadata key");
  }
  file.metadataBytes = reader.position() - metadataStart;

  std::uint64_t alignment = kDefaultAlignment;
  if (const GgufValue* value = file.find("general.alignment")) {
    const auto number = value->integer();
    if (value->type != GgufType::uint32 || !number || *number == 0 || !std::has_single_bit(static_cast<std::uint64_t>(*number))) {
      return bad("an alignment that is not a power of two");
    }
    alignment = static_cast<std::uint64_t>(*number);
  }

  // Names as the table holds them: it is made at its size, so they stay put.
  std::unordered_set<std::string_view> names;
  file.tensors.reserve(static_cast<std::size_t>(*tensorCount));
  names.reserve(static_cast<std::size_t>(*tensorCount));
  for (std::uint64_t i = 0; i < *tensorCount; ++i) {
    GgufTensor& tensor = file.tensors.emplace_back();
    auto name = reader.text(kMaxTensorName);
    const auto dimensions = reader.value<std::uint32_t>();
    if (!name || !dimensions) return bad("a tensor name longer than " + std::to_string(kMaxTensorName) + " bytes or cut short");
    tensor.name = std::move(*name);
    if (!names.insert(tensor.name).second) return bad("a repeated tensor " + tensor.name);
    if (*dimensions < 1 || *dimensions > GGML_MAX_DIMS) return bad("tensor " + tensor.name + " has " + std::to_string(*dimensions) + " dimensions");
    for (std::uint32_t d = 0; d < *dimensions; ++d) {
      const auto extent = reader.value<std::int64_t>();
      if (!extent) return bad("the file ends inside tensor " + tensor.name);
      if (*extent < 0) return bad("tensor " + tensor.name + " has a negative extent");
      tensor.shape.push_back(*extent);
    }
    const auto type = reader.value<std::uint32_t>();
    const auto offset = reader.value<std::uint64_t>();
    if (!type || !offset) return bad("the file ends inside tensor " + tensor.name);
    tensor.type = *type;
    tensor.offset = *offset;
    const auto bytes = tensorBytes(tensor.type, tensor.shape);
    if (!bytes) return bad("tensor " + tensor.name + " has a type, shape or size ggml cannot hold");
    tensor.bytes = *bytes;
  }

  // The data section starts aligned; each tensor follows the one before,
  // padded to the alignment, and lies within the file.
  const std::uint64_t headerEnd = reader.position();
  file.dataOffset = headerEnd + (alignment - headerEnd % alignment) % alignment;
  std::uint64_t expected = 0;
  for (const GgufTensor& tensor : file.tensors) {
    if (tensor.offset != expected) return bad("tensor " + tensor.name + " is not where the one before it ends");
    const std::uint64_t room = size - std::min(size, file.dataOffset);
    if (tensor.offset > room || tensor.bytes > room - tensor.offset) return bad("the file ends inside tensor " + tensor.name);
    expected = tensor.offset + tensor.bytes + (alignment - tensor.bytes % alignment) % alignment;
  }
  return file;
}

}  // namespace nuvaro::worker::llama
