/*
 * Tests WhisperEngine without a model: the factory passed to make builds scripted engines that
 * record what they are asked and answer from a shared Script. A test fills the script first, then
 * calls the engine and reads the record. The last tests put WhisperEngine behind a
 * TranscriptionEngineSlot, with a named engine as the system's, and tell from the texts and the
 * record which engine answered.
 */
#include "worker/engines/speech/whisper/whisper_engine.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "worker/engines/speech/transcription/transcription_engine_slot.h"

namespace nuvaro::worker {
namespace {

using whisper::DecodingOptions;
using whisper::EngineConfiguration;
using whisper::RecognitionResult;
using whisper::Segment;
using whisper::WhisperError;

// What the scripted engines saw, shared by all engines one factory made.
struct Script {
  // Held by the factory and the engines while they record; the tests read and change the fields
  // without it, between calls.
  std::mutex mutex;
  std::vector<EngineConfiguration> configurations;
  std::vector<DecodingOptions> decodings;
  std::vector<std::size_t> sampleCounts;
  // Given whole to each call, whatever its samples, and not used up by it.
  std::vector<RecognitionResult> results;
  // While set, the factory records the configuration and then refuses to make an engine.
  std::optional<WhisperError> loadFailure;
  // Takes precedence over results, so a script may hold both.
  std::optional<WhisperError> transcriptionFailure;
};

class ScriptedRecognitionEngine final : public whisper::RecognitionEngine {
 public:
  explicit ScriptedRecognitionEngine(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  std::expected<std::vector<RecognitionResult>, WhisperError> transcribe(std::span<const float> samples,
                                                                         const DecodingOptions& options) override {
    std::lock_guard lock(script_->mutex);
    // Recorded before the failure is looked at, so a call that fails is counted too.
    script_->decodings.push_back(options);
    script_->sampleCounts.push_back(samples.size());
    if (script_->transcriptionFailure) return std::unexpected(*script_->transcriptionFailure);
    return script_->results;
  }
  // An arbitrary figure for the script, which must come back as sampleLength in the decoding
  // settings.
  int maxTokenContext() const override { return 224; }

 private:
  std::shared_ptr<Script> script_;
};

whisper::RecognitionEngineFactory scriptedFactory(const std::shared_ptr<Script>& script) {
  // The lambda keeps its own share of the script, so the factory may outlive the test's pointer.
  return [script](const EngineConfiguration& configuration)
             -> std::expected<std::unique_ptr<whisper::RecognitionEngine>, WhisperError> {
    std::lock_guard lock(script->mutex);
    script->configurations.push_back(configuration);
    if (script->loadFailure) return std::unexpected(*script->loadFailure);
    // Made while the lock is held; the constructor must therefore not lock the script, as a
    // std::mutex cannot be locked twice by one thread.
    return std::make_unique<ScriptedRecognitionEngine>(script);
  };
}

// The flag marks a directory, which gives the path a closing slash: /models/whisper-small becomes
// /models/whisper-small/.
URL folder(std::string_view path) { return *URL::fileURL(path, true); }

// The folder need not exist, since the scripted factory only records its path. A failure gives
// null, which the tests check for.
std::shared_ptr<WhisperEngine> scriptedEngine(const std::shared_ptr<Script>& script, const std::string& language = "ja") {
  auto engine = WhisperEngine::make(folder("/models/whisper-small"), language, scriptedFactory(script));
  EXPECT_TRUE(engine.has_value());
  return engine ? *engine : nullptr;
}

TEST(WhisperEngineTest, DecodingSettingsOfEachLanguage) {
  for (const std::string language : {"ja", "en"}) {
    auto script = std::make_shared<Script>();
    // A new script for each language keeps the counts below at one.
    auto engine = scriptedEngine(script, language);
    ASSERT_NE(engine, nullptr);
    const DecodingOptions& options = engine->options();
    EXPECT_FALSE(options.verbose);
    EXPECT_EQ(options.task, whisper::DecodingTask::transcribe);
    EXPECT_EQ(options.language, language);
    EXPECT_EQ(options.temperature, 0.0f);
    EXPECT_EQ(options.temperatureIncrementOnFallback, 0.2f);
    EXPECT_EQ(options.temperatureFallbackCount, 5);
    EXPECT_EQ(options.sampleLength, 224);  // the engine's maximum token context
    EXPECT_EQ(options.topK, 5);
    EXPECT_TRUE(options.usePrefillPrompt);
    EXPECT_EQ(options.detectLanguage, std::nullopt);
    EXPECT_TRUE(options.skipSpecialTokens);
    EXPECT_FALSE(options.withoutTimestamps);
    EXPECT_FALSE(options.wordTimestamps);
    EXPECT_EQ(options.maxInitialTimestamp, std::nullopt);
    EXPECT_EQ(options.maxWindowSeek, std::nullopt);
    EXPECT_TRUE(options.clipTimestamps.empty());
    EXPECT_EQ(options.windowClipTime, 1.0f);
    EXPECT_EQ(options.promptTokens, std::nullopt);
    EXPECT_EQ(options.prefixTokens, std::nullopt);
    EXPECT_FALSE(options.suppressBlank);
    EXPECT_TRUE(options.suppressTokens.empty());
    EXPECT_EQ(options.compressionRatioThreshold, 2.4f);
    EXPECT_EQ(options.logProbThreshold, -1.0f);
    EXPECT_EQ(options.firstTokenLogProbThreshold, -1.5f);
    EXPECT_EQ(options.noSpeechThreshold, 0.6f);
    EXPECT_EQ(options.concurrentWorkerCount, std::nullopt);
    EXPECT_EQ(options.chunkingStrategy, std::nullopt);

    // Every transcription decodes with these settings.
    ASSERT_TRUE(engine->transcribe(std::vector<float>(8000)).has_value());
    // One decoding and no more: make by itself transcribes nothing, unlike the slot, which warms a
    // model up.
    ASSERT_EQ(script->decodings.size(), 1u);
    EXPECT_EQ(script->decodings[0], options);
    EXPECT_EQ(script->sampleCounts[0], 8000u);  // all samples in one call, no chunking
  }
}

TEST(WhisperEngineTest, ConfigurationLoadsTheFolderAndDownloadsNothing) {
  auto script = std::make_shared<Script>();
  // The engine is dropped at once; the script keeps the configuration it was made with.
  ASSERT_NE(scriptedEngine(script), nullptr);
  ASSERT_EQ(script->configurations.size(), 1u);
  const EngineConfiguration& configuration = script->configurations[0];
  EXPECT_EQ(configuration.model, std::nullopt);
  EXPECT_EQ(configuration.downloadBase, std::nullopt);
  EXPECT_EQ(configuration.modelRepository, std::nullopt);
  EXPECT_EQ(configuration.modelToken, std::nullopt);
  EXPECT_EQ(configuration.modelEndpoint, std::nullopt);
  // Paths compare by their text, so the closing slash is part of what is expected.
  EXPECT_EQ(configuration.modelFolder, std::filesystem::path("/models/whisper-small/"));
  // The tokenizer is looked for inside the model's folder, in keeping with the empty repository
  // and endpoint above.
  EXPECT_EQ(configuration.tokenizerFolder, std::filesystem::path("/models/whisper-small/tokenizer"));
  EXPECT_FALSE(configuration.verbose);
  EXPECT_EQ(configuration.logLevel, std::nullopt);
  EXPECT_TRUE(configuration.prewarm);
  EXPECT_TRUE(configuration.load);
  EXPECT_FALSE(configuration.download);
  EXPECT_FALSE(configuration.useBackgroundDownloadSession);
}

TEST(WhisperEngineTest, SegmentsAreTrimmedAndBlankOnesDropped) {
  auto script = std::make_shared<Script>();
  // Three results become one list of texts. The empty result adds nothing, the ideographic space
  // and the line separator are trimmed like ASCII white space, and the space inside "a b" stays.
  script->results = {
      RecognitionResult{{Segment{" hello\n", 0.0f, 1.5f}, Segment{"   ", 1.5f, 2.0f}, Segment{"\n\r\n", 2.0f, 2.5f}}},
      RecognitionResult{},
      RecognitionResult{{Segment{"\t\u3000世界\u2028", 30.0f, 31.25f}, Segment{"", 31.25f, 32.0f}, Segment{"a b", 32.0f, 33.5f}}},
  };
  auto engine = scriptedEngine(script);
  ASSERT_NE(engine, nullptr);
  auto texts = engine->transcribe(std::vector<float>(16000));
  ASSERT_TRUE(texts.has_value());
  // Trimming leaves the times alone: " hello\n" keeps 0 to 1.5 s. The times chosen are exact in
  // binary, so they compare equal after going from float to double.
  EXPECT_EQ(*texts, (std::vector<TranscribedText>{{"hello", 0.0, 1.5}, {"世界", 30.0, 31.25}, {"a b", 32.0, 33.5}}));
}

TEST(WhisperEngineTest, AllBlankSegmentsGiveNoTexts) {
  auto script = std::make_shared<Script>();
  // The engine does return segments here, yet no text is left of them; that is a success with an
  // empty list, not a failure.
  script->results = {RecognitionResult{{Segment{" ", 0, 1}, Segment{"\n", 1, 2}}}};
  auto engine = scriptedEngine(script);
  ASSERT_NE(engine, nullptr);
  auto texts = engine->transcribe(std::vector<float>(16000));
  ASSERT_TRUE(texts.has_value());
  EXPECT_TRUE(texts->empty());
}

TEST(WhisperEngineTest, EngineFailuresPassUnchanged) {
  auto script = std::make_shared<Script>();
  script->loadFailure = WhisperError{"tokenizer missing"};
  auto failed = WhisperEngine::make(folder("/models/empty"), "en", scriptedFactory(script));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), WhisperError{"tokenizer missing"});

  // The same script now lets the engine load, so the next failure can only come from the
  // transcription.
  script->loadFailure.reset();
  script->transcriptionFailure = WhisperError{"decoder failed"};
  // Results stand beside the failure so that an engine which ignored it would return "partial" and
  // be noticed.
  script->results = {RecognitionResult{{Segment{"partial", 0, 1}}}};
  auto engine = scriptedEngine(script);
  ASSERT_NE(engine, nullptr);
  auto outcome = engine->transcribe(std::vector<float>(16000));
  ASSERT_FALSE(outcome.has_value());
  // The outcome's error can hold several types; std::get throws if it is not a WhisperError, and
  // typeName must name the same type.
  EXPECT_EQ(std::get<WhisperError>(outcome.error()), WhisperError{"decoder failed"});
  EXPECT_EQ(typeName(outcome.error()), "WhisperError");
}

TEST(WhisperEngineTest, TheSystemEngineNeedsTheFolder) {
  // No factory is given, so the default engine is loaded and really opens the folder. The test
  // relies on there being no such folder on the machine.
  auto engine = WhisperEngine::make(folder("/models/whisper-small"), "ja");
  ASSERT_FALSE(engine.has_value());
  EXPECT_EQ(engine.error().message, "cannot read the model folder /models/whisper-small/");
}

TEST(WhisperEngineTest, AFolderMustBeLocal) {
  auto script = std::make_shared<Script>();
  auto engine = WhisperEngine::make(*URL::parse("https://example.com/whisper/"), "ja", scriptedFactory(script));
  ASSERT_FALSE(engine.has_value());
  EXPECT_EQ(engine.error().message, "the model folder is not a local folder");
  // The address is refused before the factory is called, so no engine ever sees it.
  EXPECT_TRUE(script->configurations.empty());
}

// Answers every call with one text naming it.
class NamedEngine final : public TranscriptionEngine {
 public:
  explicit NamedEngine(std::string name) : name_(std::move(name)) {}
  // Samples are ignored and the times are fixed; only the name matters, as it shows which engine
  // answered.
  TranscriptionOutcome transcribe(std::span<const float>) override { return std::vector{TranscribedText{name_, 0, 1}}; }

 private:
  std::string name_;
};

TranscriptionEngineSlot::Loader whisperLoader(const std::shared_ptr<Script>& script) {
  return [script](const std::optional<TranscriptionModelChoice>& model, const std::string& language)
             -> std::expected<std::shared_ptr<TranscriptionEngine>, ModelLoadFailure> {
    if (!model) return std::make_shared<NamedEngine>("system/" + language);
    auto engine = WhisperEngine::make(model->directory, language, scriptedFactory(script));
    if (!engine) return std::unexpected(ModelLoadFailure::loadFailed);
    return *engine;
  };
}

TEST(WhisperEngineTest, SlotWarmsUpAndServesTheModelInItsLanguage) {
  auto script = std::make_shared<Script>();
  script->results = {RecognitionResult{{Segment{" こんにちは ", 0.5f, 1.0f}}}};
  // The slot starts with a named engine, so neither the script's configurations nor its decodings
  // hold anything before use().
  TranscriptionEngineSlot slot(std::make_shared<NamedEngine>("system/ja"), whisperLoader(script));
  const TranscriptionModelChoice choice{"small", "coreml", folder("/models/whisper-small")};

  ASSERT_TRUE(slot.use(choice).has_value());
  ASSERT_EQ(script->decodings.size(), 1u);  // the warm-up: one second of silence
  EXPECT_EQ(script->sampleCounts[0], 16000u);
  // No language has been set on the slot yet, so this is the one it starts with.
  EXPECT_EQ(script->decodings[0].language, "ja");
  auto texts = slot.transcribe(std::vector<float>(32000));
  ASSERT_TRUE(texts.has_value());
  EXPECT_EQ(*texts, (std::vector<TranscribedText>{{"こんにちは", 0.5, 1.0}}));

  // An engine's language is fixed when it is made, so a new language loads the chosen model again:
  // a second configuration. Nothing has been transcribed since, so the last decoding is the new
  // engine's warm-up.
  ASSERT_TRUE(slot.useLanguage("en").has_value());
  EXPECT_EQ(script->configurations.size(), 2u);
  EXPECT_EQ(script->decodings.back().language, "en");
}

TEST(WhisperEngineTest, SlotKeepsItsEngineWhenTheFolderDoesNotLoad) {
  auto script = std::make_shared<Script>();
  script->loadFailure = WhisperError{"no model in folder"};
  TranscriptionEngineSlot slot(std::make_shared<NamedEngine>("system/ja"), whisperLoader(script));
  const TranscriptionModelChoice choice{"small", "coreml", folder("/models/empty")};
  // The refusal reaches the caller as the loader gave it.
  EXPECT_EQ(slot.use(choice), std::unexpected(ModelLoadFailure::loadFailed));
  auto texts = slot.transcribe(std::vector<float>(16000));
  ASSERT_TRUE(texts.has_value());
  // The name shows that the engine from before the failed choice still answers.
  EXPECT_EQ(texts->front().text, "system/ja");
}

}  // namespace
}  // namespace nuvaro::worker
