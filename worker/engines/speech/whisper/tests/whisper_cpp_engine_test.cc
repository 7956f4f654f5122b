/*
 * Runs WhisperEngine with whisper.cpp itself on a tiny model of random weights. What such a model
 * hears means nothing, so the tests look at the settings handed over, the form and times of the
 * texts, and whether runs agree. The model is written once for the suite, and each test loads its
 * own engine from that folder.
 */
#include "worker/engines/speech/whisper/whisper_cpp_engine.h"

#include <gtest/gtest.h>

#include <future>
#include <string_view>

#include "platform/testing/temporary_folder.h"
#include "worker/engines/speech/testing/test_audio.h"
#include "worker/engines/speech/whisper/testing/random_model.h"
#include "worker/engines/speech/whisper/testing/transcribed_texts.h"
#include "worker/engines/speech/whisper/whisper_engine.h"

namespace nuvaro::worker::whisper {
namespace {

namespace fs = std::filesystem;

URL folderURL(const fs::path& folder) { return *URL::fileURL(folder.string(), true); }

class WhisperCppEngineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new platform::testing::TemporaryFolder();
    ASSERT_TRUE(testing::writeRandomModel(folder_->path() / "ggml-tiny-random.bin", testing::tinyShape()).has_value());
  }
  static void TearDownTestSuite() { delete folder_; }

  // A failed load is recorded here and gives null, so a caller must check the pointer before using
  // it.
  static std::shared_ptr<WhisperEngine> engine(const std::string& language) {
    auto made = WhisperEngine::make(folderURL(folder_->path()), language);
    EXPECT_TRUE(made.has_value()) << (made ? "" : made.error().message);
    return made ? *made : nullptr;
  }

  static platform::testing::TemporaryFolder* folder_;
};

platform::testing::TemporaryFolder* WhisperCppEngineTest::folder_ = nullptr;

TEST_F(WhisperCppEngineTest, TheDecodingSettingsGoOntoWhisperCpp) {
  for (const std::string language : {"en", "ja"}) {
    SCOPED_TRACE(language);
    auto loaded = engine(language);
    ASSERT_NE(loaded, nullptr);
    // The length comes from the loaded model's text context, and fullParameters passes it on as
    // n_max_text_ctx below.
    EXPECT_EQ(loaded->options().sampleLength, testing::tinyShape().textContext);
    // The language in these parameters is a pointer into the options' string, not a copy, so the
    // options must outlive them.
    const whisper_full_params p = WhisperCppEngine::fullParameters(loaded->options());
    EXPECT_EQ(std::string_view(p.language), language);
    EXPECT_FALSE(p.detect_language);
    EXPECT_FALSE(p.translate);
    EXPECT_EQ(p.strategy, WHISPER_SAMPLING_GREEDY);
    EXPECT_EQ(p.greedy.best_of, 5);
    EXPECT_EQ(p.temperature, 0.0f);
    EXPECT_EQ(p.temperature_inc, 0.2f);
    EXPECT_EQ(p.entropy_thold, 2.4f);
    EXPECT_EQ(p.logprob_thold, -1.0f);
    EXPECT_EQ(p.no_speech_thold, 0.6f);
    EXPECT_EQ(p.n_max_text_ctx, testing::tinyShape().textContext);
    EXPECT_FALSE(p.no_timestamps);
    EXPECT_FALSE(p.token_timestamps);
    EXPECT_FALSE(p.suppress_blank);
    EXPECT_FALSE(p.print_special);
    EXPECT_FALSE(p.print_progress);
    EXPECT_FALSE(p.print_realtime);
    EXPECT_FALSE(p.vad);
    // transcribe sets its abort callback and logits filter itself afterwards, as both point to the
    // deadline of that one call.
    EXPECT_EQ(p.new_segment_callback, nullptr);
    EXPECT_EQ(p.progress_callback, nullptr);
    EXPECT_EQ(p.encoder_begin_callback, nullptr);
    EXPECT_EQ(p.abort_callback, nullptr);
  }
}

TEST_F(WhisperCppEngineTest, SegmentsComeInOrderTrimmedAndWithinTheAudio) {
  auto loaded = engine("en");
  ASSERT_NE(loaded, nullptr);
  const std::vector<float> samples = worker::testing::toneInNoise(3.0);
  auto texts = loaded->transcribe(samples);
  ASSERT_TRUE(texts.has_value());
  ASSERT_FALSE(texts->empty());
  // whisper.cpp may end the last segment at the end of its 30 s window; the engine cuts such times
  // to the 3 s of audio.
  testing::expectTextsInOrderWithin(*texts, 3.0);
}

// Each call decodes in a whisper_state of its own over the one context, so calls side by side must
// give what a call alone gave.
TEST_F(WhisperCppEngineTest, ConcurrentTranscriptionsShareTheModel) {
  auto loaded = engine("ja");
  ASSERT_NE(loaded, nullptr);
  const std::vector<float> samples = worker::testing::toneInNoise(3.0);
  auto alone = loaded->transcribe(samples);
  ASSERT_TRUE(alone.has_value());
  std::vector<std::future<TranscriptionOutcome>> calls;
  // Without the async policy the calls might be deferred and run one after another in get(). The
  // futures wait for their threads when destroyed, so the captured references hold even if an
  // assertion returns early.
  for (int i = 0; i < 3; ++i) calls.push_back(std::async(std::launch::async, [&] { return loaded->transcribe(samples); }));
  for (auto& call : calls) {
    auto outcome = call.get();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(*outcome, *alone);
  }
}

TEST_F(WhisperCppEngineTest, NoSamplesGiveNoTexts) {
  auto loaded = engine("en");
  ASSERT_NE(loaded, nullptr);
  auto texts = loaded->transcribe({});
  ASSERT_TRUE(texts.has_value());
  EXPECT_TRUE(texts->empty());
}

}  // namespace
}  // namespace nuvaro::worker::whisper
