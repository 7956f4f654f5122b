// A reader of our own for the header of a GGUF model file: its metadata and
// the table of its tensors, read and bounded before llama.cpp sees the file.
// Every count and length is bounded by what real models hold, with a wide
// margin, before anything is made for it, so that reading any file takes
// memory of the order of its metadata's own bytes, and never much more than
// kMaxGgufMetadataBytes.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace nuvaro::worker::llama {

// Real models have tens of metadata keys.
inline constexpr std::uint64_t kMaxGgufKeys = 1024;
// The format's own bound on a key.
inline constexpr std::uint64_t kMaxGgufKeyBytes = 65535;
// Vocabularies of a few hundred thousand tokens, and as many merges.
inline constexpr std::uint64_t kMaxGgufArrayLength = 1 << 20;
// A string value or one string of an array (a chat template is some kB).
inline constexpr std::uint64_t kMaxGgufStringBytes = 16 << 20;
// The keys and values together, as stored: some MB in a real model.
inline constexpr std::uint64_t kMaxGgufMetadataBytes = 32 << 20;
// Real models have a few thousand tensors at most.
inline constexpr std::uint64_t kMaxGgufTensors = 16384;

// The value types of GGUF metadata, with the numbers the format gives them.
enum class GgufType : std::uint32_t {
  uint8 = 0, int8 = 1, uint16 = 2, int16 = 3, uint32 = 4, int32 = 5, float32 = 6, boolean = 7,
  string = 8, array = 9, uint64 = 10, int64 = 11, float64 = 12,
};

// One metadata value. A scalar is held as the widest type of its kind; an
// array keeps its element type and count, and its strings (one block of text
// and where each ends) or its numbers as the file stores them.
struct GgufValue {
  GgufType type = GgufType::uint8;
  std::variant<std::monostate, std::int64_t, std::uint64_t, double, bool, std::string> scalar;
  GgufType elementType = GgufType::uint8;  // of an array
  std::uint64_t count = 0;                 // elements of an array
  std::string text;                        // an array of strings, end to end
  std::vector<std::uint64_t> ends;         // where each string of `text` ends
  std::string raw;                         // an array of numbers or booleans, as stored

  // The value as an integer: any integer type; none for other types.
  std::optional<std::int64_t> integer() const;
  // The value as a number: any integer or floating type.
  std::optional<double> number() const;
  const std::string* string() const { return std::get_if<std::string>(&scalar); }
  std::string_view element(std::size_t index) const;  // of an array of strings
  double numberAt(std::size_t index) const;           // of an array of numbers
};

struct GgufTensor {
  std::string name;
  std::vector<std::int64_t> shape;  // ggml's order, 1 to 4 dimensions
  std::uint32_t type = 0;           // a ggml_type
  std::uint64_t offset = 0;         // in the data section
  std::uint64_t bytes = 0;
};

struct GgufFile {
  std::uint32_t version = 0;
  std::map<std::string, GgufValue, std::less<>> metadata;
  std::uint64_t metadataBytes = 0;  // the keys and values, as stored
  std::vector<GgufTensor> tensors;  // in file order
  std::uint64_t dataOffset = 0;     // where the data section starts in the file

  const GgufValue* find(std::string_view key) const;
};

// Reads the header of the GGUF file open at `fd`, `size` bytes long: the
// magic, version 2 or 3, the metadata and the tensor table, each count and
// length bounded by what is left of the file and by the bounds above.
// Checks each tensor's type, shape and size as ggml computes it, and that the
// tensors lie end to end in the data section, aligned, within the file.
// Fails with a text saying what is wrong, or which bound the file passes.
std::expected<GgufFile, std::string> readGgufFile(int fd, std::uint64_t size);

}  // namespace nuvaro::worker::llama
