/*
 * Converts the diarizer's parameters between their JSON document and the struct the streaming code
 * uses. Loading reads the file, checks each field and the relations between fields, and hands out
 * an immutable shared object, so no partly filled parameters get out. The document builder is the
 * reverse direction, and its keys must stay in step with those the parser asks for.
 */
#include "worker/engines/diarization/diarizer/diarizer_models.h"

#include <optional>

#include "worker/engines/audio_features/parameter_file.h"

namespace nuvaro::worker {
namespace {

// Collects the fields first and tests them together, so one absent or out-of-range field rejects
// the whole document.
std::optional<DiarizerModels> parse(const nlohmann::json& document) {
  if (!hasFormat(document, kDiarizerFormat)) return std::nullopt;
  const auto bands = wholeField(document, "melBands", 1, 256);
  const auto fftSize = wholeField(document, "fftSize", 2, 8192);
  const auto windowLength = wholeField(document, "windowLength", 1, 8192);
  const auto hop = wholeField(document, "hopSamples", 160, 160);  // the voice detector takes 10 ms
  const auto hopsPerFrame = wholeField(document, "hopsPerFrame", 1, 100);
  const auto statisticsFrames = wholeField(document, "statisticsFrames", 2, 1000);
  const auto rightContext = wholeField(document, "rightContext", 0, 1000);
  const auto speechHops = wholeField(document, "speechHopsPerFrame", 1, 100);
  const auto likelihood = wholeField(document, "voiceLikelihood", 0, 3);
  const auto opening = wholeField(document, "minimumOpeningFrames", 1, 1000);
  const auto patience = wholeField(document, "openingPatience", 1, 1000);
  const auto pause = wholeField(document, "pauseFrames", 1, 1000);
  const auto lowHz = numberField(document, "lowHz");
  const auto highHz = numberField(document, "highHz");
  const auto openingCosine = numberField(document, "openingCosine");
  // Besides presence, this checks fields against each other. More voiced hops than a frame has, or
  // more opening frames than a window has, could never be reached. The right context must leave
  // room for the frame itself: 19 window frames with 7 to the right leave 11 before it.
  if (!bands || !fftSize || !windowLength || !hop || !hopsPerFrame || !statisticsFrames || !rightContext || !speechHops ||
      !likelihood || !opening || !patience || !pause || !lowHz || !highHz || !openingCosine || *speechHops > *hopsPerFrame ||
      *rightContext >= *statisticsFrames || *opening > *statisticsFrames || *openingCosine < -1 || *openingCosine > 1) {
    return std::nullopt;
  }
  DiarizerModels models;
  // Positional initialisation, so the order must follow the fields of LogMelConfig. The sample
  // rate is fixed and not read from the document.
  models.features = LogMelConfig{*fftSize, *windowLength, *bands, *lowHz, *highHz, 16000};
  // This analyzer is built only to test the settings and is dropped at once. An FFT size of 500
  // passes the range check above but fails here because it is not a power of two.
  if (!LogMelAnalyzer::make(models.features)) return std::nullopt;
  models.hopSamples = *hop;
  models.hopsPerFrame = *hopsPerFrame;
  models.statisticsFrames = *statisticsFrames;
  models.rightContext = *rightContext;
  models.speechHopsPerFrame = *speechHops;
  models.voiceLikelihood = *likelihood;
  models.minimumOpeningFrames = *opening;
  models.openingPatience = *patience;
  models.pauseFrames = *pause;
  models.openingCosine = static_cast<float>(*openingCosine);
  // Read after the features are set, because the expected length is the number of bands.
  auto mean = numbersField(document, "mean", models.statisticsSize());
  // The scales must be positive because the statistics are divided by them.
  auto scale = numbersField(document, "scale", models.statisticsSize(), true);
  if (!mean || !scale) return std::nullopt;
  models.mean = std::move(*mean);
  models.scale = std::move(*scale);
  return models;
}

}  // namespace

std::expected<std::shared_ptr<const DiarizerModels>, DiarizerError> loadDiarizerModels(
    const std::filesystem::path& folder) {
  auto document = readParameterFile(folder / kDiarizerModelName);
  if (!document) {
    // Only an absent folder or file counts as a missing model; a file that is there but cannot be
    // used is reported differently.
    return std::unexpected(document.error() == ParameterFileError::missing ? DiarizerError::missingModel
                                                                           : DiarizerError::unreadableModel);
  }
  auto models = parse(*document);
  if (!models) return std::unexpected(DiarizerError::badModel);
  return std::make_shared<const DiarizerModels>(std::move(*models));
}

// The sample rate is left out because the parser supplies it.
nlohmann::ordered_json diarizerParameterDocument(const DiarizerModels& models) {
  nlohmann::ordered_json document;
  document["format"] = kDiarizerFormat;
  document["version"] = 1;
  document["melBands"] = models.features.bands;
  document["fftSize"] = models.features.fftSize;
  document["windowLength"] = models.features.windowLength;
  document["lowHz"] = models.features.lowHz;
  document["highHz"] = models.features.highHz;
  document["hopSamples"] = models.hopSamples;
  document["hopsPerFrame"] = models.hopsPerFrame;
  document["statisticsFrames"] = models.statisticsFrames;
  document["rightContext"] = models.rightContext;
  document["speechHopsPerFrame"] = models.speechHopsPerFrame;
  document["voiceLikelihood"] = models.voiceLikelihood;
  document["minimumOpeningFrames"] = models.minimumOpeningFrames;
  document["openingPatience"] = models.openingPatience;
  document["pauseFrames"] = models.pauseFrames;
  // Widened to double, 0.4f is written as about 0.400000006, which narrows back to the same float
  // on loading.
  document["openingCosine"] = models.openingCosine;
  document["mean"] = models.mean;
  document["scale"] = models.scale;
  return document;
}

}  // namespace nuvaro::worker
