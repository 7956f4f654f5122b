/*
 * Checks the embedding engine against a fake model whose token vectors can be worked out by hand.
 * The fixture hands the same fake to every engine it makes, so a test can change the fake's
 * switches before a call and read afterwards which texts reached it. One test uses the default
 * model lookup instead, and its result depends on the machine it runs on.
 */
#include "worker/engines/embedding/contextual_embedding_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "platform/text/graphemes.h"

namespace nuvaro::worker {
namespace {

// Equals the four base elements that vectorOf builds, so by default no token is longer than the
// dimension.
constexpr std::size_t kDimension = 4;

// A deterministic model: one token per character, its vector made from the
// character's bytes. Texts holding "fail" cannot be embedded; "silence" has
// no tokens.
class TokenVectorModel final : public ContextualEmbedding {
 public:
  bool hasAvailableAssets() const override { return assetsInstalled; }
  std::expected<void, ContextualEmbeddingError> load() override {
    if (loadFails) return std::unexpected(ContextualEmbeddingError{"corrupt model"});
    return {};
  }
  std::size_t dimension() const override { return kDimension; }
  std::string modelIdentifier() const override { return "token-vectors-1"; }

  std::expected<std::vector<std::vector<double>>, ContextualEmbeddingError> tokenVectors(std::string_view text) override {
    {
      // Calls arrive through the engine's executor, so the record of texts is guarded while it
      // grows.
      std::lock_guard lock(mutex_);
      // Recorded before the "fail" check, so a text that cannot be embedded still shows up in
      // seen.
      seen.emplace_back(text);
    }
    if (text.find("fail") != std::string_view::npos) return std::unexpected(ContextualEmbeddingError{"cannot embed"});
    std::vector<std::vector<double>> vectors;
    if (text == "silence") return vectors;
    for (const std::string_view character : platform::graphemes(text)) vectors.push_back(vectorOf(character));
    return vectors;
  }

  // The vector of one character: byte count, first byte, last byte, 1 (and more elements when asked).
  std::vector<double> vectorOf(std::string_view character) const {
    // The casts go through unsigned char because plain char may be signed, and a byte above 127
    // would turn negative. "a" gives (1, 97, 97, 1); "あ", the bytes E3 81 82, gives (3, 227, 130,
    // 1).
    std::vector<double> vector{static_cast<double>(character.size()), static_cast<double>(static_cast<unsigned char>(character.front())),
                               static_cast<double>(static_cast<unsigned char>(character.back())), 1.0};
    // With extraElements at 3 the vector has seven elements, ending in 1000, 1001, 1002. Values
    // this large would visibly shift the result if they were added to the mean.
    for (std::size_t i = 0; i < extraElements; ++i) vector.push_back(1000.0 + static_cast<double>(i));
    return vector;
  }

  bool assetsInstalled = true;
  bool loadFails = false;
  std::size_t extraElements = 0;
  std::vector<std::string> seen;

 private:
  std::mutex mutex_;
};

class ContextualEmbeddingEngineTest : public testing::Test {
 protected:
  // Each call makes a new engine over the same model, and each adds one entry to languages.
  std::unique_ptr<ContextualEmbeddingEngine> engine() {
    auto made = ContextualEmbeddingEngine::make([this](std::string_view language) -> std::shared_ptr<ContextualEmbedding> {
      languages.emplace_back(language);
      return model;
    });
    EXPECT_TRUE(made.has_value());
    return made ? std::move(*made) : nullptr;
  }

  // The request holds one text, so a successful result has its vector at index 0. A failed request
  // is reported by the expectation and gives an empty vector.
  std::vector<float> vectorOf(const std::string& text) {
    auto result = engine()->embed(EmbedRequest{{text}});
    EXPECT_TRUE(result.has_value());
    return result ? result->vectors.at(0) : std::vector<float>{};
  }

  std::shared_ptr<TokenVectorModel> model = std::make_shared<TokenVectorModel>();
  std::vector<std::string> languages;
};

// Uses the default provider, so it passes where the system lookup finds no Japanese model or finds
// one without its assets.
TEST(ContextualEmbeddingAvailabilityTest, ThisMachineHasNoJapaneseEmbedding) {
  const auto made = ContextualEmbeddingEngine::make();
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error(), EmbeddingFailure(EnrichmentFailure::unavailable));
}

TEST_F(ContextualEmbeddingEngineTest, IsUnavailableUntilTheAssetsAreInstalled) {
  model->assetsInstalled = false;
  const auto provider = [this](std::string_view) -> std::shared_ptr<ContextualEmbedding> { return model; };
  const auto missing = ContextualEmbeddingEngine::make(provider);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), EmbeddingFailure(EnrichmentFailure::unavailable));

  // make asks the provider and the assets again on each call, so nothing of the earlier failure is
  // remembered.
  model->assetsInstalled = true;  // the next request tries again
  EXPECT_TRUE(ContextualEmbeddingEngine::make(provider).has_value());

  // The assets are present here, so make gets as far as load and passes on the model's own error
  // instead of unavailable.
  model->loadFails = true;
  const auto broken = ContextualEmbeddingEngine::make(provider);
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error(), EmbeddingFailure(ContextualEmbeddingError{"corrupt model"}));
}

TEST_F(ContextualEmbeddingEngineTest, AsksForTheJapaneseModel) {
  engine();
  EXPECT_EQ(languages, std::vector<std::string>{"ja"});
}

TEST_F(ContextualEmbeddingEngineTest, AnEmptyRequestGivesTheModelIDAndNoVectors) {
  const auto result = engine()->embed(EmbedRequest{});
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, (EmbedResult{"token-vectors-1", {}}));
}

TEST_F(ContextualEmbeddingEngineTest, GivesTheUnitMeanOfTheTokenVectors) {
  // "ab": tokens (1, 97, 97, 1) and (1, 98, 98, 1); mean (1, 97.5, 97.5, 1).
  const std::vector<float> vector = vectorOf("ab");
  // The squared length is 1 + 9506.25 + 9506.25 + 1 = 19014.5, the length about 137.9, so the
  // middle elements come out near 0.707.
  const float mean[] = {1.0f, 97.5f, 97.5f, 1.0f};
  float squared = 0;
  for (const float element : mean) squared += element * element;
  ASSERT_EQ(vector.size(), kDimension);
  for (std::size_t i = 0; i < kDimension; ++i) EXPECT_FLOAT_EQ(vector[i], mean[i] / std::sqrt(squared)) << i;

  // Covers multi-byte characters, a single token, an emoji with a skin tone and a CR LF pair,
  // which is one grapheme cluster.
  for (const std::string text : {"会議の議事録", "a", "👍🏽 ok", "x\r\ny"}) {
    float length = 0;
    for (const float element : vectorOf(text)) length += element * element;
    EXPECT_NEAR(length, 1.0f, 1e-6f) << text;
  }
}

TEST_F(ContextualEmbeddingEngineTest, EmbedsOnlyTheFirst256Characters) {
  std::string prefix;
  for (int i = 0; i < 255; ++i) prefix += "あ";
  // The 256th character. A cut after 256 scalars would drop its skin tone, and seen would then
  // differ from prefix.
  prefix += "👍🏽";  // two scalars, one character
  std::string text = prefix;
  for (int i = 0; i < 44; ++i) text += "z";
  ASSERT_EQ(platform::graphemeCount(text), 300u);

  const auto result = engine()->embed(EmbedRequest{{text, prefix}});
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->vectors.at(0), result->vectors.at(1));
  // Shows that the text was cut before it reached the model, not merely that the two vectors
  // agree.
  EXPECT_EQ(model->seen.at(0), prefix);
}

TEST_F(ContextualEmbeddingEngineTest, ATextWithoutTokensGivesZeros) {
  EXPECT_EQ(vectorOf("silence"), std::vector<float>(kDimension, 0.0f));
}

TEST_F(ContextualEmbeddingEngineTest, TokenVectorsLongerThanTheDimensionAddOnlyTheirFirstElements) {
  // Taken before extraElements changes, as the reference for four-element tokens.
  const std::vector<float> plain = vectorOf("ab");
  model->extraElements = 3;
  EXPECT_EQ(vectorOf("ab"), plain);
}

TEST_F(ContextualEmbeddingEngineTest, ATextTheModelCannotEmbedFailsTheWholeRequest) {
  const auto result = engine()->embed(EmbedRequest{{"one", "fail here", "three"}});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), EmbeddingFailure(ContextualEmbeddingError{"cannot embed"}));
  // "three" is missing because the engine stops at the first text that fails.
  EXPECT_EQ(model->seen, (std::vector<std::string>{"one", "fail here"}));
}

}  // namespace
}  // namespace nuvaro::worker
