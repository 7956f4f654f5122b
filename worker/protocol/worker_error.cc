/*
 * Converts a WorkerError to and from its one-key JSON object. Both directions take the case names
 * from one array, and decoding passes each failure on with the path where it arose.
 */
#include "worker/protocol/worker_error.h"

#include <array>

namespace nuvaro::worker {
namespace {

// The order matters: toWire picks names by index, and fromWire takes index 0 as disconnected.
constexpr std::array<std::string_view, 2> kCaseNames{"disconnected", "transcriptionFailed"};

}  // namespace

const std::string* WorkerError::message() const {
  const auto* failed = std::get_if<TranscriptionFailed>(&value);
  return failed ? &failed->message : nullptr;
}

Json WorkerError::toWire(const WorkerError& error) {
  if (const auto* text = error.message()) return encodeCase(kCaseNames[1], Json{{"_0", *text}});
  return encodeCase(kCaseNames[0]);
}

WireResult<WorkerError> WorkerError::fromWire(const Json& value, std::string_view path) {
  auto found = decodeCase(value, path, kCaseNames);
  if (!found) return std::unexpected(std::move(found.error()));
  if (found->first == 0) return disconnected();
  const std::string casePath = platform::memberPath(path, kCaseNames[1]);
  const auto it = found->second->find("_0");
  // A null counts as missing, so {"transcriptionFailed":{"_0":null}} gives keyNotFound at the path
  // of "_0" and never reaches readWireString.
  if (it == found->second->end() || it->is_null()) {
    return std::unexpected(WireError{WireErrorKind::keyNotFound, platform::memberPath(casePath, "_0"),
                                     "No value associated with key \"_0\"."});
  }
  auto message = readWireString(*it, platform::memberPath(casePath, "_0"));
  if (!message) return std::unexpected(std::move(message.error()));
  return transcriptionFailed(std::move(*message));
}

}  // namespace nuvaro::worker
