/*
 * Moves small JSON documents between disk and memory and picks checked values out of them. Reading
 * maps failures to one of two errors, and writing builds a complete temporary file before it takes
 * the final name. The field helpers return nothing for a field that is absent, of the wrong type
 * or out of range, so a caller can collect several and test them together.
 */
#include "worker/engines/audio_features/parameter_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <string>

namespace nuvaro::worker {
namespace {

// 1048576 bytes; a file of exactly this size still passes.
constexpr std::size_t kMaximumFileSize = 1 << 20;

}  // namespace

std::expected<nlohmann::json, ParameterFileError> readParameterFile(const std::filesystem::path& modelFolder) {
  const std::filesystem::path path = modelFolder / kParameterFileName;
  // A symbolic link in place of the file makes open fail with ELOOP, which is reported as
  // unreadable rather than missing.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return std::unexpected(errno == ENOENT || errno == ENOTDIR ? ParameterFileError::missing
                                                               : ParameterFileError::unreadable);
  }
  struct stat info {};
  std::string bytes;
  // The checks use the open descriptor, so they describe the same file that is then read, even if
  // the name is replaced meanwhile.
  bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<std::size_t>(info.st_size) <= kMaximumFileSize;
  char chunk[65536];
  while (ok) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // Zero bytes means the end of the file and success; a negative result is a read error.
      ok = got == 0;
      break;
    }
    bytes.append(chunk, static_cast<std::size_t>(got));
    // Checked again while reading because the file can grow after fstat; the buffer exceeds the
    // limit by at most one chunk.
    ok = bytes.size() <= kMaximumFileSize;
  }
  ::close(fd);
  if (!ok || bytes.find('\0') != std::string::npos) return std::unexpected(ParameterFileError::unreadable);
  // With exceptions turned off, a syntax error gives a discarded value, which the next line tests.
  nlohmann::json document = nlohmann::json::parse(bytes, nullptr, false);
  if (document.is_discarded() || !document.is_object()) return std::unexpected(ParameterFileError::unreadable);
  return document;
}

bool writeParameterFile(const std::filesystem::path& modelFolder, const nlohmann::ordered_json& document) {
  std::error_code error;
  std::filesystem::create_directories(modelFolder, error);
  if (error) return false;
  const std::filesystem::path final = modelFolder / kParameterFileName;
  // The temporary file sits in the same folder so that the rename stays within one file system and
  // replaces the old file in one step. A leftover from an interrupted write is unlinked first,
  // since O_EXCL refuses an existing name.
  const std::filesystem::path temporary = modelFolder / (std::string(kParameterFileName) + ".new");
  ::unlink(temporary.c_str());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::string text = document.dump(1) + "\n";
  std::size_t written = 0;
  // write may take only part of the text, so the loop goes on from the count reached and retries
  // after a signal.
  while (written < text.size()) {
    const ssize_t put = ::write(fd, text.data() + written, text.size() - written);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    written += static_cast<std::size_t>(put);
  }
  // The data is flushed before the rename, so the final name is not given to contents that have
  // yet to reach the disk.
  const bool ok = written == text.size() && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || ::rename(temporary.c_str(), final.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

std::optional<int> wholeField(const nlohmann::json& document, std::string_view key, int low, int high) {
  const auto found = document.find(key);
  // A number written as 8.0 is a floating-point value in JSON and is refused here, even though it
  // is whole.
  if (found == document.end() || !found->is_number_integer()) return std::nullopt;
  const auto value = found->get<long long>();
  if (value < low || value > high) return std::nullopt;
  return static_cast<int>(value);
}

std::optional<double> numberField(const nlohmann::json& document, std::string_view key) {
  const auto found = document.find(key);
  if (found == document.end() || !found->is_number()) return std::nullopt;
  const double value = found->get<double>();
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<std::vector<float>> numbersField(const nlohmann::json& document, std::string_view key, std::size_t count,
                                               bool positive) {
  const auto found = document.find(key);
  if (found == document.end() || !found->is_array() || found->size() != count) return std::nullopt;
  std::vector<float> values;
  values.reserve(count);
  for (const auto& item : *found) {
    if (!item.is_number()) return std::nullopt;
    // Tested after narrowing to float: 1e300 becomes infinite and is refused, and 1e-60 becomes 0
    // and fails when positive values are required.
    const auto value = static_cast<float>(item.get<double>());
    if (!std::isfinite(value) || (positive && !(value > 0))) return std::nullopt;
    values.push_back(value);
  }
  return values;
}

bool hasFormat(const nlohmann::json& document, std::string_view format) {
  const auto found = document.find("format");
  // A missing or different version yields an empty optional, which never equals 1.
  return found != document.end() && found->is_string() && found->get<std::string>() == format &&
         wholeField(document, "version", 1, 1) == 1;
}

}  // namespace nuvaro::worker
