// A speaker-embedding model for the slot tests: a stretch's first sample
// picks its vector from a table, and loads are counted.
#pragma once

#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "worker/engines/voice/slots/voice_model.h"

namespace nuvaro::worker::testing {

inline std::vector<float> vectorOf(std::initializer_list<float> head, std::size_t dimension = 256) {
  std::vector<float> vector(dimension, 0.0f);
  std::copy(head.begin(), head.end(), vector.begin());
  return vector;
}

struct FakeVoiceModels {
  std::map<int, std::vector<float>> table;  // by the stretch's first sample
  std::atomic<int> loads = 0;
  std::size_t dimension = 256;

  VoiceModelLoader loader() {
    return [this](const URL& directory) -> std::expected<VoiceModel, ModelError> {
      ++loads;
      if (directory.absoluteString().find("missing") != std::string::npos) return std::unexpected(ModelError::missing);
      return VoiceModel{dimension, [this](std::span<const float> samples)
                                       -> std::expected<std::optional<std::vector<float>>, ModelError> {
                          if (samples.size() < 16000) return std::nullopt;
                          const auto found = table.find(static_cast<int>(std::lround(samples[0])));
                          if (found == table.end()) return std::unexpected(ModelError::badInput);
                          return found->second;
                        }};
    };
  }
};

// A clock the test sets; each reading may advance it.
struct FakeClock {
  std::chrono::system_clock::time_point now{std::chrono::seconds(1'000'000)};
  std::chrono::milliseconds step{0};
  VoiceClock clock() {
    return [this] {
      const auto reading = now;
      now += step;
      return reading;
    };
  }
};

// `seconds` of audio whose every sample is `code`.
inline std::vector<float> audioOf(int code, double seconds) {
  return std::vector<float>(static_cast<std::size_t>(seconds * 16000), static_cast<float>(code));
}

inline SpeakerEmbeddingModelChoice modelChoice(const char* id, const char* folder = "/models/voice") {
  return SpeakerEmbeddingModelChoice{id, *URL::fileURL(folder, true)};
}

}  // namespace nuvaro::worker::testing
