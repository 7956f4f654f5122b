// A reader of our own for the header of a GGUF model file: its metadata and
// the table of its tensors, read and bounded before llama.cpp sees the file.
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
  std::vector<GgufTensor> tensors;  // in file order
  std::uint64_t dataOffset = 0;     // where the data section starts in the file

  const GgufValue* find(std::string_view key) const;
};

// Reads the header of the GGUF file open at `fd`, `size` bytes long: the
// magic, version 2 or 3, the metadata and the tensor table, each length
// bounded by what is left of the file. Checks each tensor's type, shape and
// size as ggml computes it, and that the tensors lie end to end in the data
// section, aligned, within the file. Fails with a text saying what is wrong.
std::expected<GgufFile, std::string> readGgufFile(int fd, std::uint64_t size);

}  // namespace nuvaro::worker::llama
