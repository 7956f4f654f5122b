// The diarizer's parameters, read once per engine from the
// "SortformerV2.mlmodelc" folder of a diarization model folder.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "worker/engines/audio_features/log_mel.h"

namespace nuvaro::worker {

enum class DiarizerError {
  missingModel,     // no "SortformerV2.mlmodelc" folder or no parameter file in it
  unreadableModel,  // the parameter file cannot be read or is not JSON
  badModel,         // the parameters are not those of this diarizer, or out of range
  processingFailed, // voice detection refused the audio
};

inline constexpr std::string_view kDiarizerModelName = "SortformerV2.mlmodelc";
inline constexpr std::string_view kDiarizerFormat = "nuvaro-classical-diarizer";

struct DiarizerModels {
  LogMelConfig features;         // one analysis per hop
  int hopSamples = 160;          // 10 ms: the voice detector's frame
  int hopsPerFrame = 8;          // 0.08 s frames
  int statisticsFrames = 19;     // about 1.5 s of frames per statistics window
  int rightContext = 7;          // frames after a frame before it is final
  int speechHopsPerFrame = 3;    // voiced hops that make a frame speech
  int voiceLikelihood = 2;       // the detector's likelihood, 0 (very low) to 3 (high)
  int minimumOpeningFrames = 8;  // speech frames a window needs to open a new slot
  int openingPatience = 3;       // frames in a row below `openingCosine` that open a slot
  int pauseFrames = 3;           // non-speech frames that bound a statistics window
  float openingCosine = 0.4f;    // below this against every slot, a free slot opens
  std::vector<float> mean;       // per statistic: each band's mean log energy over the window
  std::vector<float> scale;

  int speakers() const { return 4; }
  double frameDuration() const { return hopsPerFrame * hopSamples / features.sampleRate; }
  std::size_t statisticsSize() const { return static_cast<std::size_t>(features.bands); }
};

// The parameters of `folder/SortformerV2.mlmodelc/parameters.json`; fails
// when the file is missing, cannot be read, or holds other parameters.
std::expected<std::shared_ptr<const DiarizerModels>, DiarizerError> loadDiarizerModels(
    const std::filesystem::path& folder);

// The parameters as the parameter file holds them.
nlohmann::ordered_json diarizerParameterDocument(const DiarizerModels& models);

}  // namespace nuvaro::worker
