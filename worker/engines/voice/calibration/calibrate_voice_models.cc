// Makes the parameter files of our classical diarizer and speaker embedder:
// it speaks calibration sentences with several espeak-ng voices, reads the
// human recordings of pocketsphinx-testdata, and measures the statistics the
// models standardise by, the embedding offset and the diarizer's threshold
// for opening a new speaker slot.
//
//   nuvaro-calibrate-voice-models <diarization folder> <speaker-embedding folder>
//
// writes <diarization folder>/SortformerV2.mlmodelc/parameters.json and
// <speaker-embedding folder>/{FBank,Embedding}.mlmodelc/parameters.json.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "worker/engines/audio_features/parameter_file.h"
#include "worker/engines/diarization/diarizer/streaming_diarizer.h"
#include "worker/engines/speech/testing/test_audio.h"
#include "worker/engines/voice/embedder/speaker_embedder.h"
#include "worker/engines/voice/embedder/spectral_models.h"
#include "worker/protocol/voice_vector.h"

namespace nuvaro::worker {
namespace {

using Vector = std::vector<float>;

// Voices and sentences of calibration only: the tests speak other sentences.
constexpr const char* kVoices[] = {"en-us+m1", "en-us+m3", "en-us+m7", "en-us+f1", "en-us+f3", "en-us+klatt"};
constexpr const char* kSentences[] = {
    "the north wind and the sun were disputing which was the stronger",
    "when a traveller came along wrapped in a warm cloak",
    "they agreed that the one who first made the traveller take off his cloak should be considered stronger",
    "then the north wind blew as hard as he could",
    "but the more he blew the more closely did the traveller fold his cloak around him",
    "and at last the north wind gave up the attempt",
};
constexpr const char* kRecordings[] = {"goforward.raw", "numbers.raw", "something.raw"};

// One voice or one recording, with its utterances as separate runs of samples. Statistics are
// grouped by this type, so whatever shares an entry is treated as the same speaker.
struct Speaker {
  std::string name;
  std::vector<Vector> utterances;
};

// Has sox convert the file to 16 kHz mono signed 16-bit samples and reads them from the pipe until
// it ends.
std::optional<Vector> recordedWav(const std::filesystem::path& path) {
  const std::string command = "sox '" + path.string() + "' -r 16000 -c 1 -b 16 -e signed-integer -t raw - 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string bytes;
  char chunk[65536];
  while (std::size_t got = std::fread(chunk, 1, sizeof chunk, pipe)) bytes.append(chunk, got);
  // A shell that cannot find sox still opens a pipe, so the failure shows only in the exit status
  // here. A failed conversion is dropped whole, even if some bytes arrived.
  if (pclose(pipe) != 0 || bytes.empty()) return std::nullopt;
  return testing::samplesOfPCM16(bytes);
}

std::vector<Speaker> corpus() {
  std::vector<Speaker> speakers;
  for (const char* voice : kVoices) {
    Speaker speaker{voice, {}};
    for (const char* sentence : kSentences) {
      // A sentence that could not be spoken is skipped, and the voice keeps its others.
      if (auto samples = testing::spokenSentence(sentence, voice)) speaker.utterances.push_back(std::move(*samples));
    }
    if (!speaker.utterances.empty()) speakers.push_back(std::move(speaker));
  }
  for (const char* name : kRecordings) {
    // Each recording becomes a speaker with a single utterance, which can still yield several
    // windows later.
    if (auto samples = testing::testDataRecording(name)) speakers.push_back(Speaker{name, {std::move(*samples)}});
  }
  const std::filesystem::path librivox = std::filesystem::path(testing::kSpeechTestData) / "librivox";
  std::error_code error;
  // With the error code, a folder that cannot be opened gives an empty range instead of an
  // exception, so these recordings are optional.
  for (const auto& entry : std::filesystem::directory_iterator(librivox, error)) {
    if (entry.path().extension() != ".wav") continue;
    if (auto samples = recordedWav(entry.path())) speakers.push_back(Speaker{entry.path().filename(), {std::move(*samples)}});
  }
  return speakers;
}

// The mean of each value, and its deviation (at least `floor`).
std::pair<Vector, Vector> standardisation(const std::vector<Vector>& rows, float floor) {
  // Needs at least one row, and all rows as long as the first.
  const std::size_t size = rows.front().size();
  std::vector<double> sum(size, 0.0), squares(size, 0.0);
  for (const Vector& row : rows) {
    for (std::size_t i = 0; i < size; ++i) {
      sum[i] += row[i];
      squares[i] += static_cast<double>(row[i]) * row[i];
    }
  }
  Vector mean(size), scale(size);
  for (std::size_t i = 0; i < size; ++i) {
    const double m = sum[i] / static_cast<double>(rows.size());
    mean[i] = static_cast<float>(m);
    // The variance is the mean of the squares less the square of the mean: for 1 and 3 that is 5 -
    // 4 = 1. Rounding can push it slightly below zero for nearly constant values, which the inner
    // max stops before the square root.
    scale[i] = std::max(floor, static_cast<float>(std::sqrt(std::max(0.0, squares[i] / rows.size() - m * m))));
  }
  return {mean, scale};
}

// Standardisation that weighs each value by how well it tells speakers
// apart: centred on the overall mean, and divided by its within-speaker
// variance over the deviation of the speakers' means (a diagonal Fisher
// weighting). Groups with a single row say nothing of the within-speaker
// spread and count only among the speakers' means.
std::pair<Vector, Vector> speakerWeighting(const std::vector<std::vector<Vector>>& groups) {
  std::vector<Vector> all, means;
  for (const auto& rows : groups) {
    if (rows.empty()) continue;
    all.insert(all.end(), rows.begin(), rows.end());
    // One mean per speaker, however many rows it has, so a speaker with much speech does not
    // dominate the spread between speakers. The overall mean below does weigh every row alike.
    means.push_back(standardisation(rows, 0).first);
  }
  // At least one group must hold a row; both callers return before this when there is none.
  const std::size_t size = all.front().size();
  const Vector overall = standardisation(all, 0).first;
  // The floor keeps the division by between below from ever being a division by zero.
  const Vector between = standardisation(means, 1e-4f).second;
  std::vector<double> within(size, 0.0);
  std::size_t groupsWithSpread = 0;
  for (const auto& rows : groups) {
    if (rows.size() < 2) continue;
    const Vector spread = standardisation(rows, 0).second;
    for (std::size_t i = 0; i < size; ++i) within[i] += static_cast<double>(spread[i]) * spread[i];
    ++groupsWithSpread;
  }
  Vector scale(size);
  for (std::size_t i = 0; i < size; ++i) {
    // If no group has two rows, the divisor becomes 1 and the variance falls to its floor of 1e-6,
    // so the scale stays above zero.
    const double variance = std::max(1e-6, within[i] / static_cast<double>(std::max<std::size_t>(groupsWithSpread, 1)));
    // A small scale makes a value count for more. With a variance of 0.04, speaker means deviating
    // by 0.5 give 0.08, while means deviating by 0.1 give 0.4, a fifth of the weight.
    scale[i] = static_cast<float>(variance / between[i]);
  }
  return {overall, scale};
}

// Centres and scales a row, then brings it to unit length; the result is empty when no unit vector
// can be made of it.
Vector standardised(const Vector& row, const Vector& mean, const Vector& scale) {
  Vector out(row.size());
  for (std::size_t i = 0; i < row.size(); ++i) out[i] = (row[i] - mean[i]) / scale[i];
  return VoiceVector::unit(out).value_or(Vector{});
}

// Picks an existing value without interpolating, rounding the rank down: for 20 values and 0.1 the
// rank is 1.9, so the second smallest is returned. The list is taken by value, so sorting leaves
// the caller's order alone.
float percentile(std::vector<float> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

// Runs a provisional diarizer over each speaker to collect window statistics, fits the weighting
// to them, then sets the opening threshold from cosines under that weighting.
bool calibrateDiarizer(const std::vector<Speaker>& speakers, const std::filesystem::path& folder) {
  DiarizerModels models;
  models.features = LogMelConfig{512, 400, 64, 20, 7600, 16000};
  models.minimumOpeningFrames = 12;
  // A mean of 0 and a scale of 1 leave values unchanged. The bootstrap below is a copy, so the
  // fitted values assigned to models later do not reach the diarizers built on it.
  models.mean.assign(models.statisticsSize(), 0.0f);
  models.scale.assign(models.statisticsSize(), 1.0f);
  auto bootstrap = std::make_shared<const DiarizerModels>(models);

  std::vector<std::vector<Vector>> windows;  // per speaker
  std::vector<Vector> all;
  for (const Speaker& speaker : speakers) {
    // A fresh diarizer for every speaker, so that no window mixes two of them.
    auto diarizer = StreamingDiarizer::make(bootstrap);
    if (!diarizer) return false;
    // 4800 zero samples are 0.3 s at 16 kHz, fed after each utterance, the last included.
    const Vector pause(4800, 0.0f);
    for (const Vector& utterance : speaker.utterances) {
      if (!(*diarizer)->process(utterance) || !(*diarizer)->process(pause)) return false;
    }
    // Added even when empty, so that an index into windows stands for the same speaker in
    // centroids.
    windows.push_back((*diarizer)->finalWindowStatistics());
    all.insert(all.end(), windows.back().begin(), windows.back().end());
  }
  if (all.empty()) return false;
  std::tie(models.mean, models.scale) = speakerWeighting(windows);

  // Cosines of windows to their own speaker's centroid and to the others'.
  std::vector<Vector> centroids;
  for (const auto& rows : windows) {
    std::vector<Vector> units;
    for (const Vector& row : rows) units.push_back(standardised(row, models.mean, models.scale));
    // An empty centroid holds the place of a speaker without one.
    centroids.push_back(VoiceVector::mean(units).value_or(Vector{}));
  }
  std::vector<float> own, others;
  for (std::size_t s = 0; s < windows.size(); ++s) {
    for (const Vector& row : windows[s]) {
      // A window is part of its own speaker's centroid, so a speaker with a single window
      // contributes a cosine close to 1 to own.
      const Vector unit = standardised(row, models.mean, models.scale);
      for (std::size_t c = 0; c < centroids.size(); ++c) {
        (c == s ? own : others).push_back(VoiceVector::cosine(unit, centroids[c]));
      }
    }
  }
  // A new slot opens halfway between a typical other voice and the windows
  // of a voice that look least like it.
  const float ownLow = percentile(own, 0.1);
  const float othersTypical = percentile(others, 0.5);
  // For example, 0.6 and 0.2 give 0.4. The clamp bounds the threshold whatever the corpus yields.
  models.openingCosine = std::clamp((ownLow + othersTypical) / 2, -0.5f, 0.9f);
  std::printf("diarizer: %zu windows; own cosine p10 %.3f, others p50 %.3f; opening below %.3f\n", all.size(), ownLow,
              othersTypical, models.openingCosine);
  return writeParameterFile(folder / kDiarizerModelName, diarizerParameterDocument(models));
}

// Works in two passes: the first fits mean and scale to the raw statistics, the second embeds the
// same speech with them to find the offset.
bool calibrateEmbedder(const std::vector<Speaker>& speakers, const std::filesystem::path& folder) {
  const LogMelConfig config{512, 400, 128, 20, 7600, 16000};
  const FBankModel fbank(config);
  // The raw band statistics of every utterance's windows, by speaker.
  std::vector<std::vector<Vector>> groups;
  std::size_t windows = 0;
  for (const Speaker& speaker : speakers) {
    // This reference stays valid because groups grows again only in the next round of the loop.
    std::vector<Vector>& rows = groups.emplace_back();
    for (const Vector& utterance : speaker.utterances) {
      std::size_t start = 0;
      for (std::size_t length : SpeakerEmbedder::windowLengths(utterance.size())) {
        Tensor audio{{1, 1, kWindowSamples}, Vector(static_cast<std::size_t>(kWindowSamples))};
        // A window shorter than the model's input is repeated until it fills it: a length of 3
        // reads samples 0, 1, 2, 0, 1, 2 and so on from start.
        for (std::size_t j = 0; j < audio.values.size(); ++j) audio.values[j] = utterance[start + j % length];
        start += length;
        FeatureMap inputs;
        // The weights are computed from the audio, so they must come before the next line moves it
        // into the map.
        inputs.emplace("weights", Tensor{{1, kWindowFrames}, SpeakerEmbedder::frameWeights(audio.values)});
        inputs.emplace("audio", std::move(audio));
        auto features = fbank.predict(inputs);
        if (!features) return false;
        // The features join the audio and weights in the same map, which is then the input of the
        // statistics.
        inputs.emplace("fbank_features", features->at("fbank_features"));
        auto statistics = EmbeddingModel::statistics(inputs, config.bands);
        if (!statistics) return false;
        rows.push_back(std::move(*statistics));
        ++windows;
      }
    }
  }
  if (windows == 0) return false;
  auto [mean, scale] = speakerWeighting(groups);

  // The offset is where the unit embeddings of all this speech centre.
  const SpeakerEmbedder plain(std::make_shared<FBankModel>(config),
                              std::make_shared<EmbeddingModel>(config.bands, mean, scale, Vector(256, 0.0f)),
                              Vector(256, 0.0f));
  std::vector<double> sum(256, 0.0);
  std::size_t count = 0;
  for (const Speaker& speaker : speakers) {
    for (const Vector& utterance : speaker.utterances) {
      // The embedder used here has a zero offset, so the average is taken over embeddings that
      // have not been shifted.
      auto unit = plain.features(utterance);
      // An utterance that fails or gives no embedding is left out of both the sum and the count.
      if (!unit || !*unit) continue;
      for (std::size_t i = 0; i < 256; ++i) sum[i] += (**unit)[i];
      ++count;
    }
  }
  Vector offset(256);
  double norm = 0;
  for (std::size_t i = 0; i < 256; ++i) {
    offset[i] = static_cast<float>(sum[i] / static_cast<double>(count));
    norm += static_cast<double>(offset[i]) * offset[i];
  }
  // For unit embeddings the norm shows how much they share a direction: near 0 they point all
  // ways, near 1 they nearly coincide.
  std::printf("embedder: %zu windows, %zu utterances; offset norm %.4f\n", windows, count, std::sqrt(norm));
  // The second file is written only if the first succeeded.
  return writeParameterFile(folder / kFBankModelName, FBankModel::parameters(config)) &&
         writeParameterFile(folder / kEmbeddingModelName, EmbeddingModel::parameters(config.bands, mean, scale, offset));
}

}  // namespace
}  // namespace nuvaro::worker

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <diarization folder> <speaker-embedding folder>\n", argv[0]);
    return 2;
  }
  const auto speakers = nuvaro::worker::corpus();
  // Telling speakers apart takes two: with one there is no spread between means and no cosine to
  // another's centroid.
  if (speakers.size() < 2) {
    std::fprintf(stderr, "calibration needs espeak-ng, sox and pocketsphinx-testdata\n");
    return 1;
  }
  std::printf("%zu speakers\n", speakers.size());
  if (!nuvaro::worker::calibrateDiarizer(speakers, argv[1])) {
    std::fprintf(stderr, "could not calibrate the diarizer\n");
    return 1;
  }
  // The diarizer's file is already written by now and stays in place if this step fails.
  if (!nuvaro::worker::calibrateEmbedder(speakers, argv[2])) {
    std::fprintf(stderr, "could not calibrate the speaker embedder\n");
    return 1;
  }
  return 0;
}
