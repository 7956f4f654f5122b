/*
 * Drives the recogniser layer end to end: asset lookup, the analyzer, the decoder pool and the
 * audio converter. Most analyzer tests go through one helper, which wraps samples in a buffer,
 * feeds them as a single input, finalizes and then drains the module's results. By default that
 * helper borrows decoders from the process-wide pool, so tests that depend on whether a decoder is
 * new, or on the pool's limits, build a pool of their own. Tests that need recordings or speech
 * tools skip themselves when these are not installed.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <numbers>
#include <ostream>
#include <thread>
#include <vector>

#include "worker/engines/speech/recognizer/asset_inventory.h"
#include "worker/engines/speech/recognizer/audio_converter.h"
#include "worker/engines/speech/recognizer/speech_analyzer.h"
#include "worker/engines/speech/testing/test_audio.h"

namespace nuvaro::worker::speech {

// Stays outside the unnamed namespace because gtest finds it by argument-dependent lookup in
// SpeechResult's own namespace. A partial prints as "go" 0.5-1.2 volatile, a final result without
// the last word.
void PrintTo(const SpeechResult& result, std::ostream* out) {
  *out << '"' << result.text << "\" " << result.start << '-' << result.end << (result.isFinal ? "" : " volatile");
}

namespace {

// The format is only a label here: samples are copied as they are, without resampling, and into
// channel 0 alone. The format must be one that PCMBuffer::make accepts, since its result is used
// unchecked.
PCMBuffer bufferOf(const std::vector<float>& samples, AudioFormat format = {16000, 1}) {
  auto buffer = PCMBuffer::make(format, static_cast<std::uint32_t>(samples.size()));
  std::copy(samples.begin(), samples.end(), buffer->floatChannelData(0));
  buffer->setFrameLength(static_cast<std::uint32_t>(samples.size()));
  return std::move(*buffer);
}

// Feeds `samples` through a fresh analyzer and returns every result in order.
std::expected<std::vector<SpeechResult>, SpeechError> analyse(const std::vector<float>& samples, AudioFormat format,
                                                              bool reportVolatile,
                                                              DecoderPool& pool = DecoderPool::shared(), bool timed = true) {
  auto module = std::make_shared<SpeechTranscriber>("en-US", TranscriberOptions{reportVolatile, timed});
  SpeechAnalyzer analyzer({module}, pool);
  platform::AsyncStream<AnalyzerInput> input;
  // The continuation has to be taken before the stream is moved into the analyzer; afterwards it
  // is the only way left to feed it.
  auto feed = input.continuation();
  if (auto started = analyzer.start(std::move(input)); !started) return std::unexpected(started.error());
  feed.yield(AnalyzerInput{bufferOf(samples, format)});
  feed.finish();
  if (auto finished = analyzer.finalizeAndFinishThroughEndOfInput(); !finished) return std::unexpected(finished.error());
  // Reading starts only once finalizing has ended the sequence, so this loop drains what the
  // stream held back and then stops instead of waiting for more.
  std::vector<SpeechResult> results;
  while (auto result = module->results().next()) results.push_back(*result);
  return results;
}

TEST(AssetInventoryTest, EnglishIsInstalledAndJapaneseCannotBe) {
  auto english = std::make_shared<SpeechTranscriber>("en-US", TranscriberOptions{});
  auto japanese = std::make_shared<SpeechTranscriber>("ja-JP", TranscriberOptions{});
  // Success has two layers: the outer value says the lookup worked, and the empty inner one says
  // nothing needs installing.
  auto none = AssetInventory::assetInstallationRequest({english});
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  // The installed locale is left out and the repeated one is merged, so three modules give a
  // request for a single locale.
  auto request = AssetInventory::assetInstallationRequest({english, japanese, japanese});
  ASSERT_TRUE(request.has_value() && request->has_value());
  EXPECT_EQ((*request)->locales(), std::vector<std::string>{"ja-JP"});
  EXPECT_EQ((*request)->downloadAndInstall().error(),
            (SpeechError{SpeechErrorCode::assetsUnavailable, "no speech assets for ja-JP"}));
}

TEST(SpeechAnalyzerTest, JapaneseHasNoDecoder) {
  SpeechAnalyzer analyzer({std::make_shared<SpeechTranscriber>("ja-JP", TranscriberOptions{})});
  EXPECT_EQ(analyzer.start(platform::AsyncStream<AnalyzerInput>()).error().code, SpeechErrorCode::decoderUnavailable);
  // A failed start leaves the analyzer as if never started, so finalizing reports an error rather
  // than waiting for input that cannot come.
  EXPECT_EQ(analyzer.finalizeAndFinishThroughEndOfInput().error().code, SpeechErrorCode::analysisFailed);
}

TEST(SpeechAnalyzerTest, BestFormatIsSixteenKilohertzMono) {
  EXPECT_EQ(SpeechAnalyzer::bestAvailableAudioFormat({std::make_shared<SpeechTranscriber>("en-US", TranscriberOptions{})}),
            (AudioFormat{16000, 1}));
  EXPECT_EQ(SpeechAnalyzer::bestAvailableAudioFormat({}), std::nullopt);
}

TEST(SpeechAnalyzerTest, OtherFormatIsRefused) {
  auto results = analyse(std::vector<float>(4800, 0.0f), {48000, 1}, false);
  ASSERT_FALSE(results.has_value());
  EXPECT_EQ(results.error().code, SpeechErrorCode::unsupportedFormat);
}

TEST(SpeechAnalyzerTest, RecordedSpeechGivesItsWordsAfterItsPartials) {
  auto samples = testing::testDataRecording("goforward.raw");
  if (!samples) GTEST_SKIP() << "pocketsphinx-testdata is not installed (scripts/setup installs it)";
  // Partials are requested, so volatile results are expected ahead of the final one.
  auto results = analyse(*samples, {16000, 1}, true);
  ASSERT_TRUE(results.has_value()) << results.error().message;
  ASSERT_FALSE(results->empty());
  const SpeechResult& final = results->back();
  EXPECT_TRUE(final.isFinal);
  EXPECT_EQ(final.text, "go forward ten meters");
  // Sample count over rate gives seconds: 32000 samples would last 2 s. No result may end after
  // the audio does.
  const double duration = static_cast<double>(samples->size()) / 16000;
  EXPECT_GE(final.start, 0);
  EXPECT_LT(final.start, final.end);
  EXPECT_LE(final.end, duration);
  // Partials come first, each a hypothesis of the audio so far.
  std::size_t partials = 0;
  for (const SpeechResult& result : *results) {
    if (result.isFinal) break;
    ++partials;
    EXPECT_FALSE(result.text.empty());
  }
  EXPECT_GT(partials, 0u);
  // The loop stopped at the first final result, so this also proves that it is the only one and
  // comes last: 5 partials require exactly 6 results.
  EXPECT_EQ(partials + 1, results->size());
}

TEST(SpeechAnalyzerTest, ARecordingGivesTheSameResultsOnANewDecoderAsOnALentOne) {
  // Seven seconds of read speech, whose words hang on how fast the running
  // channel means follow the speaker.
  auto reading = testing::testDataWaveRecording("librivox/sense_and_sensibility_01_austen_64kb-0870.wav");
  auto other = testing::testDataRecording("goforward.raw");
  if (!reading || !other) GTEST_SKIP() << "pocketsphinx-testdata is not installed (scripts/setup installs it)";
  // The shared pool would not do, since an earlier test may have left a used decoder in it.
  DecoderPool pool;  // its first analysis loads a decoder, the later ones reuse it
  auto onNew = analyse(*reading, {16000, 1}, false, pool);
  ASSERT_TRUE(onNew.has_value()) << onNew.error().message;
  // Another recording in between shifts the decoder's adapted state, which would show in the third
  // run if it were carried over.
  ASSERT_TRUE(analyse(*other, {16000, 1}, false, pool).has_value());
  auto onLent = analyse(*reading, {16000, 1}, false, pool);
  ASSERT_TRUE(onLent.has_value()) << onLent.error().message;
  ASSERT_FALSE(onNew->empty());
  // Compares text, finality and times exactly, with no tolerance on the doubles.
  EXPECT_EQ(*onNew, *onLent);
}

// Beyond its cap a caller waits for a decoder to come back instead of
// loading another; past the idle limits a returned decoder is freed.
TEST(DecoderPoolTest, CallersBeyondTheCapWaitInLineAndIdleDecodersAreFreed) {
  // With one idle decoder allowed, a single returned decoder stays within the count limit, so only
  // the 200 ms lifetime can free it.
  DecoderPool pool({.concurrent = 1, .idleKept = 1, .idleLifetime = std::chrono::milliseconds(200)});
  auto first = pool.acquire("en-US");
  ASSERT_TRUE(first.has_value()) << first.error().message;
  // Reserving takes a place without blocking, so the order of these two calls fixes the order of
  // service even though the waiting happens later.
  auto second = pool.reserve("en-US");
  auto third = pool.reserve("en-US");
  ASSERT_TRUE(second && third);
  std::promise<void> secondCame;
  std::thread waiter([&] {
    auto decoder = second->wait();
    EXPECT_TRUE(decoder.has_value());
    secondCame.set_value();
  });  // the second's decoder goes back as the thread ends
  auto came = secondCame.get_future();
  // The first decoder is still held, so the timeout is the expected outcome: the second caller is
  // really waiting and no extra decoder was loaded for it.
  EXPECT_EQ(came.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  { auto returned = std::move(*first); }
  came.wait();
  waiter.join();
  // Waiting here before the join could block, as the second caller holds the only decoder until
  // its thread ends.
  auto thirdDecoder = third->wait();
  ASSERT_TRUE(thirdDecoder.has_value());
  // Three callers have now been served in turn by the same loaded decoder.
  EXPECT_EQ(pool.loadedCount("en-US"), 1u);

  // An abandoned place in line gives its turn to the next.
  auto abandoned = pool.reserve("en-US");
  auto after = pool.reserve("en-US");
  // Done while the third decoder is still out, so both places are queued and the abandoned one
  // stands in front.
  abandoned->abandon();
  EXPECT_FALSE(abandoned->wait().has_value());
  { auto returned = std::move(*thirdDecoder); }
  // The decoder is a temporary that goes back at the end of this statement, which lets the idle
  // lifetime run out and the polling loop below finish.
  EXPECT_TRUE(after->wait().has_value());

  while (pool.loadedCount("en-US") > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(pool.reserve("ja-JP").error().code, SpeechErrorCode::decoderUnavailable);
}

// Live English results read as one running text: each utterance after the
// first starts with one space. Timed results each stay one bare utterance.
TEST(SpeechAnalyzerTest, LiveEnglishUtterancesAfterTheFirstStartWithOneSpace) {
  const auto sentence = testing::spokenSentence("hello world this is a test");
  if (!sentence) GTEST_SKIP() << "espeak-ng or sox is not installed (scripts/setup installs them)";
  std::vector<float> twice = *sentence;
  // 24000 zeros are 1.5 s of silence at 16 kHz, the gap that splits the audio into two utterances;
  // the 8000 after the repeat add 0.5 s at the end.
  twice.resize(twice.size() + 24000, 0.0f);
  twice.insert(twice.end(), sentence->begin(), sentence->end());
  twice.resize(twice.size() + 8000, 0.0f);
  for (const bool timed : {false, true}) {
    auto results = analyse(twice, {16000, 1}, false, DecoderPool::shared(), timed);
    ASSERT_TRUE(results.has_value());
    // Must be an ASSERT, because the code below indexes the second result.
    ASSERT_EQ(results->size(), 2u) << ::testing::PrintToString(*results);
    // The same sentence again, as the recogniser heard it the second time.
    const std::string& second = (*results)[1].text;
    EXPECT_TRUE((*results)[0].text.starts_with("hello")) << timed;
    EXPECT_TRUE(second.starts_with(timed ? "hello" : " hello")) << second;
    EXPECT_EQ(second.find("  "), std::string::npos) << second;
  }
}

TEST(SpeechAnalyzerTest, SilenceGivesNoResult) {
  // Partials are requested as well, so one second of silence must yield neither a hypothesis nor
  // an empty final result, yet still count as success.
  auto results = analyse(std::vector<float>(16000, 0.0f), {16000, 1}, true);
  ASSERT_TRUE(results.has_value());
  EXPECT_TRUE(results->empty());
}

TEST(AudioConverterTest, TripleRateKeepsTheTone) {
  std::vector<float> tone(16000);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * std::sin(2 * std::numbers::pi * 440 * i / 16000.0);
  auto converter = AudioConverter::make({16000, 1}, {48000, 2});
  ASSERT_TRUE(converter.has_value());
  // Tripling 16000 frames gives 48000; the extra frame leaves room for rounding, the same sizing
  // that the engine's convert uses.
  auto output = PCMBuffer::make({48000, 2}, 48001);
  std::optional<PCMBuffer> input = bufferOf(tone);
  auto outcome = converter->convert(*output, [&] {
    if (!input) return ConverterInput{std::nullopt, ConverterInputStatus::endOfStream};
    ConverterInput next{std::move(input), ConverterInputStatus::haveData};
    // Moving out of an optional leaves it engaged, so without the reset the next pull would hand
    // over a moved-from buffer instead of ending the stream.
    input.reset();
    return next;
  });
  EXPECT_EQ(outcome.status, ConverterOutputStatus::endOfStream);
  EXPECT_NEAR(output->frameLength(), 48000.0, 2);
  // 440 Hz over a second crosses zero upwards 440 times, in both channels.
  for (std::uint32_t channel = 0; channel < 2; ++channel) {
    const float* data = output->floatChannelData(channel);
    int crossings = 0;
    // The tone starts at zero, not below it, and its last rise falls just past the end, so an
    // ideal output counts 439; the tolerance of 2 covers that.
    for (std::uint32_t i = 1; i < output->frameLength(); ++i) crossings += data[i - 1] < 0 && data[i] >= 0;
    EXPECT_NEAR(crossings, 440, 2) << channel;
  }
}

TEST(AudioConverterTest, RefusesWhatItCannotConvert) {
  // Mixing two channels down to one is refused when the converter is made, as is a target rate of
  // zero.
  EXPECT_FALSE(AudioConverter::make({16000, 2}, {48000, 1}).has_value());
  EXPECT_FALSE(AudioConverter::make({16000, 1}, {0, 1}).has_value());
  auto converter = AudioConverter::make({16000, 1}, {48000, 1});
  auto output = PCMBuffer::make({48000, 1}, 10);
  bool given = false;
  auto outcome = converter->convert(*output, [&] {
    if (given) return ConverterInput{std::nullopt, ConverterInputStatus::endOfStream};
    given = true;
    // The buffer says 8 kHz while the converter was made for 16 kHz, a mismatch that can only
    // surface during conversion, once the buffer is pulled.
    return ConverterInput{bufferOf({0.0f}, {8000, 1}), ConverterInputStatus::haveData};
  });
  EXPECT_EQ(outcome.status, ConverterOutputStatus::error);
  EXPECT_TRUE(outcome.errorDescription.has_value());
}

}  // namespace
}  // namespace nuvaro::worker::speech
