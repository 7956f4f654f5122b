/*
 * Checks the embedder with scripted models first, then with the real ones loaded from parameter
 * files in a temporary folder. The fakes record what they were given, so tests can inspect the
 * tiled audio and the tensors passed between the models as well as the final vector. Several
 * expected vectors are built with the same float operations in the same order as the embedder's,
 * because they are compared for exact equality. The remaining tests cover the frame weights, the
 * window lengths and the errors for bad folders and inputs.
 */
#include "worker/engines/voice/embedder/speaker_embedder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <mutex>

#include "worker/engines/audio_features/parameter_file.h"
#include "worker/engines/voice/embedder/spectral_models.h"
#include "worker/protocol/voice_vector.h"

namespace nuvaro::worker {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;

// A model that records its inputs and answers with a scripted function.
class FakeModel final : public Model {
 public:
  using Answer = std::function<std::expected<FeatureMap, ModelError>(const FeatureMap&, int call)>;
  explicit FakeModel(Answer answer) : answer_(std::move(answer)) {}
  // The answer runs while the lock is held, so calls are answered one at a time and must not come
  // back into the same fake.
  std::expected<FeatureMap, ModelError> predict(const FeatureMap& inputs) const override {
    std::lock_guard lock(mutex_);
    inputs_.push_back(inputs);
    // The current call is already recorded, so subtracting one numbers the calls from 0; tests use
    // that number to script each window.
    return answer_(inputs, static_cast<int>(inputs_.size()) - 1);
  }
  const FeatureMap& metadata() const override { return metadata_; }
  std::vector<FeatureMap> inputs() const {
    std::lock_guard lock(mutex_);
    return inputs_;
  }

 private:
  Answer answer_;
  FeatureMap metadata_;
  // Both are mutable because predict is const yet has to record.
  mutable std::mutex mutex_;
  mutable std::vector<FeatureMap> inputs_;
};

// An fbank that passes a marker tensor on; an embedding that answers per call.
struct Fakes {
  // The constant 7 is recognisable later in the embedding model's input, which shows that the
  // features were passed on.
  std::shared_ptr<FakeModel> fbank = std::make_shared<FakeModel>([](const FeatureMap&, int) {
    FeatureMap out;
    out.emplace("fbank_features", Tensor{{1, 589, 1}, std::vector<float>(589, 7.0f)});
    return std::expected<FeatureMap, ModelError>(out);
  });
  std::shared_ptr<FakeModel> embedding;
  std::vector<float> offset = std::vector<float>(256, 0.0f);

  // The function gets the window's number and returns that window's embedding. An empty result
  // becomes an output with no values, not a missing output.
  explicit Fakes(std::function<std::vector<float>(int)> window) {
    embedding = std::make_shared<FakeModel>([window](const FeatureMap&, int call) {
      FeatureMap out;
      std::vector<float> values = window(call);
      const auto size = static_cast<std::int64_t>(values.size());
      out.emplace("embedding", Tensor{{1, size}, std::move(values)});
      return std::expected<FeatureMap, ModelError>(out);
    });
  }
  // The fakes are shared with the embedder, so their recorded inputs can still be read after this
  // temporary is gone. The offset is copied at this point, so a test must set it beforehand.
  SpeakerEmbedder embedder() const { return SpeakerEmbedder(fbank, embedding, offset); }
};

std::vector<float> basis(std::size_t index, float value = 1.0f) {
  std::vector<float> vector(256, 0.0f);
  vector[index] = value;
  return vector;
}

std::vector<float> ramp(std::size_t count) {
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i) samples[i] = static_cast<float>(std::sin(0.01 * static_cast<double>(i)));
  return samples;
}

// 15999 samples is one short of the minimum. The empty recording shows that the length is checked
// before any prediction runs.
TEST(SpeakerEmbedder, UnderOneSecondGivesNothingWithoutTheModels) {
  Fakes fakes([](int) { return basis(0); });
  const auto got = fakes.embedder().embed(ramp(15999));
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, std::nullopt);
  EXPECT_TRUE(fakes.fbank->inputs().empty());
}

TEST(SpeakerEmbedder, OneSecondIsTiledTenTimesIntoOneWindow) {
  Fakes fakes([](int) { return basis(3); });
  const std::vector<float> samples = ramp(16000);
  const auto got = fakes.embedder().embed(samples);
  ASSERT_TRUE(got && *got);
  const auto inputs = fakes.fbank->inputs();
  ASSERT_EQ(inputs.size(), 1u);
  const Tensor& audio = inputs[0].at("audio");
  EXPECT_THAT(audio.shape, ElementsAre(1, 1, 160000));
  // A step of 997 shares no factor with 16000, so the probes fall at different places in the ten
  // copies.
  for (std::size_t j = 0; j < 160000; j += 997) ASSERT_EQ(audio.values[j], samples[j % 16000]);
  const auto embeddingInputs = fakes.embedding->inputs();
  EXPECT_EQ(embeddingInputs[0].at("fbank_features").values[0], 7.0f);
  EXPECT_THAT(embeddingInputs[0].at("weights").shape, ElementsAre(1, 589));
  // The single window has weight 0.1 and the duration is 0.1 too, so the vector comes back as it
  // was; the zero offset changes nothing.
  EXPECT_EQ(**got, basis(3));
}

TEST(SpeakerEmbedder, OneSampleMoreGivesASecondWindowWeightedByItsLength) {
  Fakes fakes([](int call) { return call == 0 ? basis(0) : basis(1); });
  std::vector<float> samples = ramp(160001);
  // The second window holds just this sample, so tiling must fill its whole input with 0.25.
  samples.back() = 0.25f;
  const auto got = fakes.embedder().features(samples);
  ASSERT_TRUE(got && *got);
  const auto inputs = fakes.fbank->inputs();
  ASSERT_EQ(inputs.size(), 2u);
  EXPECT_THAT(inputs[1].at("audio").values, Each(0.25f));
  // (e0 · 1 + e1 · 1/160000) / (160001/160000), made unit length.
  const float duration = 160001.0f / 160000.0f;
  // Weighting first and dividing by the duration second mirrors the embedder, so the rounding
  // agrees as well.
  std::vector<float> expected(256, 0.0f);
  expected[0] = 1.0f / duration;
  expected[1] = (1.0f / 160000.0f) / duration;
  EXPECT_EQ(**got, *VoiceVector::unit(expected));
}

TEST(SpeakerEmbedder, WindowsCoverTheInputOnce) {
  EXPECT_THAT(SpeakerEmbedder::windowLengths(0), ElementsAre());
  EXPECT_THAT(SpeakerEmbedder::windowLengths(160000), ElementsAre(160000));
  EXPECT_THAT(SpeakerEmbedder::windowLengths(320001), ElementsAre(160000, 160000, 1));
}

// Tiled samples whose first `loud` frames have RMS 10 and the rest 0.5.
std::vector<float> framesOf(std::size_t loud) {
  std::vector<float> tiled(160000, 0.5f);
  for (std::size_t i = 0; i < loud; ++i) {
    // The step and the truncation are the ones frameWeights uses, so the loud stretches match its
    // frames exactly and no frame mixes the two levels.
    const auto start = static_cast<std::size_t>(static_cast<double>(i) * 271.6468590831918);
    const auto end = static_cast<std::size_t>(static_cast<double>(i + 1) * 271.6468590831918);
    std::fill(tiled.begin() + static_cast<std::ptrdiff_t>(start), tiled.begin() + static_cast<std::ptrdiff_t>(end), 10.0f);
  }
  return tiled;
}

// Sorted upwards, 30 loud frames take indices 559 to 588 and 31 take 558 to 588. The reference is
// therefore 0.5 in the first case, with a floor of 0.05, and 10 in the second, with a floor of 1
// that the quiet 0.5 misses.
TEST(SpeakerEmbedder, TheReferenceEnergyIsTheFrameAtSortedIndex558) {
  // 30 loud frames leave index 558 on a quiet one: every frame passes.
  EXPECT_THAT(SpeakerEmbedder::frameWeights(framesOf(30)), Each(1.0f));
  // With 31 the reference is loud, and quiet frames fall below a tenth of it.
  const auto weights = SpeakerEmbedder::frameWeights(framesOf(31));
  EXPECT_EQ(weights[30], 1.0f);
  EXPECT_EQ(weights[31], 0.0f);
  EXPECT_EQ(std::count(weights.begin(), weights.end(), 1.0f), 31);
}

// A reference of 0 gives no scale to judge frames by. Weights of 0 throughout would make the
// embedding model's statistics fail with badInput.
TEST(SpeakerEmbedder, SilenceWeighsEveryFrame) {
  EXPECT_THAT(SpeakerEmbedder::frameWeights(std::vector<float>(160000, 0.0f)), Each(1.0f));
}

TEST(SpeakerEmbedder, CentresByTheOffsetAndGivesUnitVectors) {
  Fakes fakes([](int) {
    std::vector<float> values(256);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i % 7) - 3.0f;
    return values;
  });
  // The offset touches one component only, so the expected vector is the uncentred one less 0.3 at
  // index 5, normalised again. Subtracting before the first normalisation would give another
  // result.
  fakes.offset = basis(5, 0.3f);
  const auto plain = fakes.embedder().features(ramp(32000));
  const auto centred = fakes.embedder().embed(ramp(32000));
  ASSERT_TRUE(plain && *plain && centred && *centred);
  std::vector<float> expected = **plain;
  expected[5] -= 0.3f;
  EXPECT_EQ(**centred, *VoiceVector::unit(expected));
  EXPECT_TRUE(VoiceVector::isUnit(**centred));
}

TEST(SpeakerEmbedder, MissingOutputsAndMismatchedWindowsGiveNothing) {
  // One window with no values leaves the sum empty, and an empty vector cannot be made unit
  // length.
  Fakes empty([](int) { return std::vector<float>{}; });
  EXPECT_EQ(*empty.embedder().embed(ramp(16000)), std::nullopt);
  // 200000 samples make two windows, of 160000 and 40000. The second answers with 3 values against
  // 256, which gives no vector and not an error.
  Fakes mismatched([](int call) { return call == 0 ? basis(0) : std::vector<float>(3, 1.0f); });
  EXPECT_EQ(*mismatched.embedder().embed(ramp(200000)), std::nullopt);
}

TEST(SpeakerEmbedder, AWindowAfterEmptyOnesStartsTheSum) {
  // Windows of 10 s, 10 s and 1 s: the first gives nothing, the later two their vectors.
  Fakes fakes([](int call) { return call == 0 ? std::vector<float>{} : basis(call); });
  const auto got = fakes.embedder().features(ramp(336000));
  ASSERT_TRUE(got && *got);
  // (e1 · 1 + e2 · 0.1) / 2.1, made unit length: the empty window still counts in the duration.
  std::vector<float> expected(256, 0.0f);
  expected[1] = 1.0f / 2.1f;
  expected[2] = 0.1f / 2.1f;
  EXPECT_EQ(**got, *VoiceVector::unit(expected));
}

TEST(SpeakerEmbedder, PassesPredictionFailuresOn) {
  Fakes fakes([](int) { return basis(0); });
  auto failing = std::make_shared<FakeModel>(
      [](const FeatureMap&, int) -> std::expected<FeatureMap, ModelError> { return std::unexpected(ModelError::badInput); });
  // The filterbank fails, so its error must come through before the embedding model is asked.
  const SpeakerEmbedder embedder(failing, fakes.embedding, fakes.offset);
  EXPECT_EQ(embedder.embed(ramp(16000)), std::unexpected(ModelError::badInput));
}

// Gives each test its own folder for parameter files.
class ModelFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep test processes that run at the same time out of each
    // other's folders.
    folder = std::filesystem::temp_directory_path() / ("embedder-" + std::to_string(::getpid()) + "-" +
                                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted run with the same name may have left.
    std::filesystem::remove_all(folder);
  }
  void TearDown() override { std::filesystem::remove_all(folder); }
  void writeFBank() { ASSERT_TRUE(writeParameterFile(folder / kFBankModelName, FBankModel::parameters(LogMelConfig{}))); }
  // The 128 bands must match those of the default LogMelConfig, or prediction refuses the
  // features. Mean 0 and scale 1 leave the band statistics as they are. The offset length can be
  // varied to write a file that must be refused.
  void writeEmbedding(std::size_t offsetLength = 256) {
    ASSERT_TRUE(writeParameterFile(folder / kEmbeddingModelName,
                                   EmbeddingModel::parameters(128, std::vector<float>(256, 0.0f),
                                                              std::vector<float>(256, 1.0f),
                                                              std::vector<float>(offsetLength, 0.01f))));
  }
  std::filesystem::path folder;
};

TEST_F(ModelFolderTest, LoadsBothModelsAndEmbedsSpeech) {
  writeFBank();
  writeEmbedding();
  auto embedder = SpeakerEmbedder::load(folder);
  ASSERT_TRUE(embedder);
  // 20000 samples fill the window eight times over. Only the size and the unit length are checked,
  // as the values depend on the real filterbank.
  const auto vector = (*embedder)->embed(ramp(20000));
  ASSERT_TRUE(vector && *vector);
  EXPECT_EQ((*vector)->size(), 256u);
  EXPECT_TRUE(VoiceVector::isUnit(**vector));
}

// The steps build on each other: an empty place, then the filterbank alone, then an embedding file
// whose offset is one value short of 256.
TEST_F(ModelFolderTest, RefusesFoldersWithoutBothModels) {
  EXPECT_EQ(SpeakerEmbedder::load(folder), std::unexpected(ModelError::missing));
  writeFBank();
  EXPECT_EQ(SpeakerEmbedder::load(folder), std::unexpected(ModelError::missing));
  writeEmbedding(255);
  EXPECT_EQ(SpeakerEmbedder::load(folder), std::unexpected(ModelError::badModel));
  // The real filterbank folder goes first, so that the link is the only parameter file in its
  // place. The link's target still exists, so the expected error is unreadable and not missing.
  std::filesystem::remove_all(folder / kFBankModelName);
  std::filesystem::create_directories(folder / kFBankModelName);
  std::filesystem::create_symlink(folder / kEmbeddingModelName / kParameterFileName,
                                  folder / kFBankModelName / kParameterFileName);
  EXPECT_EQ(SpeakerEmbedder::load(folder), std::unexpected(ModelError::unreadable));
}

TEST(SpectralModels, RefuseMisshapenInputs) {
  const FBankModel fbank(LogMelConfig{});
  EXPECT_EQ(fbank.predict({}), std::unexpected(ModelError::badInput));
  FeatureMap shortAudio;
  shortAudio.emplace("audio", Tensor{{1, 1, 1000}, std::vector<float>(1000)});
  EXPECT_EQ(fbank.predict(shortAudio), std::unexpected(ModelError::badInput));
  // Shapes and value counts are right here, so the refusal can come only from the weights adding
  // up to zero.
  FeatureMap zeroWeights;
  zeroWeights.emplace("fbank_features", Tensor{{1, 589, 128}, std::vector<float>(589 * 128)});
  zeroWeights.emplace("weights", Tensor{{1, 589}, std::vector<float>(589, 0.0f)});
  EXPECT_EQ(EmbeddingModel::statistics(zeroWeights, 128), std::unexpected(ModelError::badInput));
}

}  // namespace
}  // namespace nuvaro::worker
