/*
 * Tests the system recogniser's batch engine from its pure helpers up to whole transcriptions. The
 * language mapping and the format conversion are called as static functions, without an engine.
 * The other tests build an engine for one locale, hand it mono samples at 16 kHz, and check either
 * the type of the failure or the texts with their offsets in seconds. Tests that need recorded or
 * synthesised speech skip themselves when the tool or data behind it is absent.
 */
#include "worker/engines/speech/transcription/speech_transcriber_engine.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <future>
#include <limits>
#include <vector>

#include "worker/engines/speech/testing/test_audio.h"

namespace nuvaro::worker {
namespace {

// Null both for a successful outcome and for a failure of another type, so callers assert non-null
// before reading the message. The pointer refers into `outcome` and lives no longer than it.
const WorkerError* workerError(const TranscriptionOutcome& outcome) {
  return outcome ? nullptr : std::get_if<WorkerError>(&outcome.error());
}

TEST(SpeechTranscriberEngineTest, LocaleOfEachLanguageCode) {
  // Full locales are refused as well as other languages: "ja-JP" is a result of the mapping, not
  // an input to it.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {"ja", "ja-JP"}, {"en", "en-US"}, {"", std::nullopt}, {"fr", std::nullopt},
      {"JA", std::nullopt}, {"En", std::nullopt}, {"ja-JP", std::nullopt}, {"en-US", std::nullopt},
  };
  for (const auto& [code, locale] : cases) EXPECT_EQ(SpeechTranscriberEngine::localeFor(code), locale) << code;
}

// Source and target are both 16,000 Hz mono, so the three samples must come back bit for bit,
// which is why exact equality is used here and a tolerance in the next test.
TEST(SpeechTranscriberEngineTest, SameFormatNeedsNoConverter) {
  const std::vector<float> samples{0.25f, -0.5f, 1.0f};
  auto buffer = SpeechTranscriberEngine::convert(samples, {16000, 1}, 16000);
  ASSERT_TRUE(buffer.has_value());
  EXPECT_EQ(buffer->frameCapacity(), 3u);
  EXPECT_EQ(buffer->frameLength(), 3u);
  EXPECT_EQ(std::vector<float>(buffer->floatChannelData(0), buffer->floatChannelData(0) + 3), samples);
}

TEST(SpeechTranscriberEngineTest, ConversionLeavesOneFrameOfSlack) {
  // 16,000 samples at 16,000 Hz last one second, which is 48,000 frames at 48,000 Hz; the spare
  // frame makes the capacity 48,001. The length may differ by up to two frames, since a resampler
  // need not end exactly on the last frame.
  auto buffer = SpeechTranscriberEngine::convert(std::vector<float>(16000, 0.1f), {48000, 1}, 16000);
  ASSERT_TRUE(buffer.has_value());
  EXPECT_EQ(buffer->frameCapacity(), 48001u);
  EXPECT_NEAR(buffer->frameLength(), 48000.0, 2);
}

TEST(SpeechTranscriberEngineTest, ConversionFailuresAreTyped) {
  // A source rate of 0 describes no usable input format, so the failure comes from the input
  // buffer, before any conversion.
  auto badRate = SpeechTranscriberEngine::convert(std::vector<float>(10), {16000, 1}, 0);
  ASSERT_FALSE(badRate.has_value());
  EXPECT_EQ(*badRate.error().message(), "cannot allocate the input buffer");
}

TEST(SpeechTranscriberEngineTest, AudioOverFrameCountIsRefused) {
  // One sample over what 32-bit frame counts hold, in address space that is
  // reserved but never touched.
  const std::size_t count = std::size_t{std::numeric_limits<std::uint32_t>::max()} + 1;
  // 4,294,967,296 floats of 4 bytes make 16 GiB. PROT_NONE turns any read into a crash, so the
  // test also shows that the length is checked before a sample is looked at.
  void* reserved = mmap(nullptr, count * sizeof(float), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (reserved == MAP_FAILED) GTEST_SKIP() << "cannot reserve 16 GiB of address space";
  SpeechTranscriberEngine engine("en-US");
  auto outcome = engine.transcribe(std::span(static_cast<const float*>(reserved), count));
  munmap(reserved, count * sizeof(float));
  ASSERT_NE(workerError(outcome), nullptr);
  EXPECT_EQ(*workerError(outcome)->message(), "audio too long");
}

TEST(SpeechTranscriberEngineTest, JapaneseAssetsCannotBeInstalled) {
  SpeechTranscriberEngine engine("ja-JP");
  auto outcome = engine.transcribe(std::vector<float>(16000, 0.0f));
  ASSERT_FALSE(outcome.has_value());
  // std::get throws if the failure holds another alternative, so this line also checks that the
  // recogniser's own error was not wrapped in a WorkerError.
  EXPECT_EQ(std::get<speech::SpeechError>(outcome.error()).code, speech::SpeechErrorCode::assetsUnavailable);
  EXPECT_EQ(typeName(outcome.error()), "SpeechError");
}

TEST(SpeechTranscriberEngineTest, SilenceAndNothingGiveNoTexts) {
  SpeechTranscriberEngine engine("en-US");
  // Silence is a success with an empty list, not a failure, and so is an input of no samples at
  // all.
  for (std::size_t count : {0, 1, 2047, 2048, 16000}) {
    auto outcome = engine.transcribe(std::vector<float>(count, 0.0f));
    ASSERT_TRUE(outcome.has_value()) << count;
    EXPECT_TRUE(outcome->empty()) << count;
  }
}

TEST(SpeechTranscriberEngineTest, RecordedSpeech) {
  auto samples = testing::testDataRecording("goforward.raw");
  if (!samples) GTEST_SKIP() << "pocketsphinx-testdata is not installed (scripts/setup installs it)";
  SpeechTranscriberEngine engine("en-US");
  auto outcome = engine.transcribe(*samples);
  ASSERT_TRUE(outcome.has_value());
  ASSERT_EQ(outcome->size(), 1u);
  EXPECT_EQ(outcome->front().text, "go forward ten meters");
  EXPECT_LT(outcome->front().startOffset, outcome->front().endOffset);
  // Offsets are in seconds, so the end may not lie beyond the sample count divided by 16,000.
  EXPECT_LE(outcome->front().endOffset, static_cast<double>(samples->size()) / 16000);
}

TEST(SpeechTranscriberEngineTest, SpokenSentencesInOrderWithTheirOffsets) {
  auto first = testing::spokenSentence("hello world this is a test");
  if (!first) GTEST_SKIP() << "espeak-ng or sox is not installed (scripts/setup installs them)";
  auto second = testing::testDataRecording("goforward.raw");
  if (!second) GTEST_SKIP() << "pocketsphinx-testdata is not installed (scripts/setup installs it)";

  // The sentence, two seconds of silence, then the recording.
  std::vector<float> samples = *first;
  // Both marks are taken from the sample count around the inserted silence: 32,000 zeros at 16 kHz
  // put `secondStart` two seconds after `gapStart`.
  const double gapStart = static_cast<double>(samples.size()) / 16000;
  samples.resize(samples.size() + 32000, 0.0f);
  const double secondStart = static_cast<double>(samples.size()) / 16000;
  samples.insert(samples.end(), second->begin(), second->end());

  SpeechTranscriberEngine engine("en-US");
  // The first sentence is recognised by itself beforehand, so a failure here points at the
  // synthesised voice and not at the splitting of the joined audio.
  auto alone = engine.transcribe(*first);
  ASSERT_TRUE(alone.has_value());
  ASSERT_EQ(alone->size(), 1u);
  EXPECT_EQ(alone->front().text, "hello world this is a test");

  auto outcome = engine.transcribe(samples);
  ASSERT_TRUE(outcome.has_value());
  ASSERT_EQ(outcome->size(), 2u);
  EXPECT_EQ((*outcome)[0].text, "hello world this is a test");
  EXPECT_EQ((*outcome)[1].text, "go forward ten meters");
  // The recogniser's boundaries need not match the splice exactly, so each may be off by 0.3
  // seconds. With a gap of two seconds the two pieces still cannot overlap.
  EXPECT_LE((*outcome)[0].endOffset, gapStart + 0.3);
  EXPECT_GE((*outcome)[1].startOffset, secondStart - 0.3);
  EXPECT_LT((*outcome)[1].startOffset, (*outcome)[1].endOffset);
}

TEST(SpeechTranscriberEngineTest, ConcurrentCallsAreIndependent) {
  auto samples = testing::testDataRecording("goforward.raw");
  if (!samples) GTEST_SKIP() << "pocketsphinx-testdata is not installed (scripts/setup installs it)";
  SpeechTranscriberEngine engine("en-US");
  std::vector<std::future<TranscriptionOutcome>> calls;
  // The lambdas borrow `engine` and `samples`. Both are declared before `calls`, and the futures
  // of std::async join when destroyed, so an early return from an assertion leaves no call running
  // on dead objects.
  for (int i = 0; i < 3; ++i) calls.push_back(std::async(std::launch::async, [&] { return engine.transcribe(*samples); }));
  for (auto& call : calls) {
    auto outcome = call.get();
    ASSERT_TRUE(outcome.has_value());
    ASSERT_EQ(outcome->size(), 1u);
    EXPECT_EQ(outcome->front().text, "go forward ten meters");
  }
}

}  // namespace
}  // namespace nuvaro::worker
