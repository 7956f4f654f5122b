// The error of the worker's transcription and preview paths, and why a model
// or language change did not take effect.
#pragma once

#include <string>
#include <variant>

#include "worker/protocol/wire_coding.h"

namespace nuvaro::worker {

// disconnected | transcriptionFailed(message). Its JSON form is a one-key
// object: {"disconnected":{}} or {"transcriptionFailed":{"_0":message}}.
struct WorkerError {
  struct Disconnected {};
  struct TranscriptionFailed {
    std::string message;  // why, for example "PCM length 6 is not a multiple of 4"
  };
  std::variant<Disconnected, TranscriptionFailed> value;

  static WorkerError disconnected() { return {Disconnected{}}; }
  static WorkerError transcriptionFailed(std::string message) { return {TranscriptionFailed{std::move(message)}}; }

  // The message of transcriptionFailed; none for disconnected.
  const std::string* message() const;

  // The name of the type, as a failed batch transcription replies it.
  static constexpr std::string_view kTypeName = "WorkerError";

  static Json toWire(const WorkerError& error);
  // Fails with kInvalidNumberOfKeys unless exactly one case key is present.
  static WireResult<WorkerError> fromWire(const Json& value, std::string_view path);
};

enum class ModelLoadFailure { loadFailed, disconnected, superseded };

inline constexpr platform::RawValueTable<ModelLoadFailure, 3> kModelLoadFailureRawValues{{
    {ModelLoadFailure::loadFailed, "loadFailed"},
    {ModelLoadFailure::disconnected, "disconnected"},
    {ModelLoadFailure::superseded, "superseded"},
}};

template <>
struct WireRawValues<ModelLoadFailure> {
  static constexpr const auto& table = kModelLoadFailureRawValues;
};

}  // namespace nuvaro::worker
