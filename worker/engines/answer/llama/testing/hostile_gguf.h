// GGUF files made as a hostile or careless tool would make them, written at
// test time: millions of one-byte keys, files of hundreds of MB left sparse
// whose one count or length claims the rest of the file, and metadata just
// past its bound. None is a model; each must be refused in little memory. Header-only, for test and
// benchmark binaries.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace nuvaro::worker::llama::testing {

enum class HostileGguf {
  manyKeys,            // 3,000,000 keys of one byte each, 63 MB
  byteArrayOfTheRest,  // an array of bytes as long as the rest of the file
  stringArrayOfAPart,  // an array of strings, one for each 16 bytes of the rest
  stringOfTheRest,     // a string value as long as the rest
  keyOfTheRest,        // a key as long as the rest
  metadataPastBound,   // strings just within their bound, 33 MiB of them in all
};

struct HostileGgufCase {
  const char* name;
  HostileGguf kind;
};

inline constexpr HostileGgufCase kHostileGgufCases[] = {
    {"three-million-keys", HostileGguf::manyKeys},
    {"sparse-byte-array", HostileGguf::byteArrayOfTheRest},
    {"sparse-string-array", HostileGguf::stringArrayOfAPart},
    {"sparse-string", HostileGguf::stringOfTheRest},
    {"sparse-key", HostileGguf::keyOfTheRest},
    {"metadata-past-its-bound", HostileGguf::metadataPastBound},
};

namespace detail {

inline void append(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The fixed start of a version 3 file without tensors.
inline std::string header(std::uint64_t keys) {
  std::string out = "GGUF";
  append(out, 3, 4);
  append(out, 0, 8);  // tensors
  append(out, keys, 8);
  return out;
}

inline void key(std::string& out, std::string_view name, std::uint32_t type) {
  append(out, name.size(), 8);
  out += name;
  append(out, type, 4);
}

}  // namespace detail

// Writes the file of `kind` at `file`; the sparse ones are `sparseBytes`
// long, of which only the first bytes are written. False when it cannot be
// written.
inline bool writeHostileGguf(const std::filesystem::path& file, HostileGguf kind, std::uint64_t sparseBytes = 512ull << 20) {
  constexpr std::uint32_t kUint8 = 0, kString = 8, kArray = 9;
  std::string bytes;
  std::uint64_t size = sparseBytes;
  switch (kind) {
    case HostileGguf::manyKeys: {
      constexpr std::uint64_t kKeys = 3'000'000;
      bytes = detail::header(kKeys);
      bytes.reserve(bytes.size() + kKeys * 21);
      char name[16];
      for (std::uint64_t i = 0; i < kKeys; ++i) {
        std::snprintf(name, sizeof name, "k%07llu", static_cast<unsigned long long>(i));
        detail::key(bytes, name, kUint8);
        bytes += '\x01';
      }
      size = bytes.size();
      break;
    }
    case HostileGguf::byteArrayOfTheRest:
      bytes = detail::header(1);
      detail::key(bytes, "general.pad", kArray);
      detail::append(bytes, kUint8, 4);
      detail::append(bytes, size - bytes.size() - 8, 8);
      break;
    case HostileGguf::stringArrayOfAPart:
      bytes = detail::header(1);
      detail::key(bytes, "general.pad", kArray);
      detail::append(bytes, kString, 4);
      detail::append(bytes, (size - bytes.size() - 8) / 16, 8);  // empty strings: a zero length each
      break;
    case HostileGguf::stringOfTheRest:
      bytes = detail::header(1);
      detail::key(bytes, "general.pad", kString);
      detail::append(bytes, size - bytes.size() - 8, 8);
      break;
    case HostileGguf::keyOfTheRest:
      bytes = detail::header(1);
      detail::append(bytes, size - bytes.size() - 8, 8);
      break;
    case HostileGguf::metadataPastBound: {
      constexpr std::uint64_t kLengths[] = {(16 << 20) - 64, (16 << 20) - 64, 1 << 20};
      bytes = detail::header(3);
      for (int i = 0; i < 3; ++i) {
        detail::key(bytes, std::string(1, static_cast<char>('a' + i)), kString);
        detail::append(bytes, kLengths[i], 8);
        bytes.append(kLengths[i], 'm');
      }
      size = bytes.size();
      break;
    }
  }
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool written = true;
  for (std::size_t at = 0; written && at < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    written = n > 0;
    at += written ? static_cast<std::size_t>(n) : 0;
  }
  written = written && ::ftruncate(fd, static_cast<off_t>(size)) == 0;
  return ::close(fd) == 0 && written;
}

// Writes a file of `count` tensors of 32 floats each and no metadata: not a
// model, a tensor table of a given length. False when it cannot be written.
inline bool writeTensorTable(const std::filesystem::path& file, std::uint64_t count) {
  constexpr std::uint64_t kTensorBytes = 32 * 4;
  std::string bytes = "GGUF";
  detail::append(bytes, 3, 4);
  detail::append(bytes, count, 8);
  detail::append(bytes, 0, 8);
  char name[32];
  for (std::uint64_t i = 0; i < count; ++i) {
    const int length = std::snprintf(name, sizeof name, "t%llu", static_cast<unsigned long long>(i));
    detail::append(bytes, static_cast<std::uint64_t>(length), 8);
    bytes.append(name, static_cast<std::size_t>(length));
    detail::append(bytes, 1, 4);   // dimensions
    detail::append(bytes, 32, 8);  // extent
    detail::append(bytes, 0, 4);   // GGML_TYPE_F32
    detail::append(bytes, i * kTensorBytes, 8);
  }
  bytes.resize((bytes.size() + 31) / 32 * 32, '\0');  // the data section starts aligned
  const std::uint64_t size = bytes.size() + count * kTensorBytes;
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
                       ::ftruncate(fd, static_cast<off_t>(size)) == 0;
  return ::close(fd) == 0 && written;
}

}  // namespace nuvaro::worker::llama::testing
