/*
 * Tests the loader on its own and behind a TranscriptionEngineSlot, which calls EngineLoader::load
 * whenever its model or language changes. A small random Whisper model is written once for the
 * suite and then copied, linked or damaged by the tests. The main rule checked is that a failed
 * change leaves the engine in use serving as before. Tests that need recorded speech are skipped
 * when the recording is not installed.
 */
#include "worker/engines/speech/loader/engine_loader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/testing/temporary_folder.h"
#include "worker/engines/speech/testing/test_audio.h"
#include "worker/engines/speech/transcription/speech_transcriber_engine.h"
#include "worker/engines/speech/transcription/transcription_engine_slot.h"
#include "worker/engines/speech/whisper/testing/random_model.h"

namespace nuvaro::worker {
namespace {

namespace fs = std::filesystem;
using Outcome = std::expected<void, ModelLoadFailure>;

// The second argument of fileURL marks the path as a folder. The value dereferenced must exist, so
// the tests pass only paths that make a URL.
TranscriptionModelChoice coreml(const fs::path& folder) {
  return TranscriptionModelChoice{"whisper", "coreml", *URL::fileURL(folder.string(), true)};
}

TEST(EngineLoaderTest, RuntimesAndLanguages) {
  // The folder does not exist, which matters only to a runtime that reads it: "system" loads all
  // the same, "coreml" fails.
  const auto choice = [](std::string runtime) { return TranscriptionModelChoice{"m", runtime, *URL::fileURL("/nowhere", true)}; };
  EXPECT_TRUE(EngineLoader::load(std::nullopt, "en").has_value());
  EXPECT_TRUE(EngineLoader::load(choice("system"), "ja").has_value());
  EXPECT_EQ(EngineLoader::load(std::nullopt, "fr").error(), ModelLoadFailure::loadFailed);
  // The loader takes bare codes such as "ja" and finds the locale itself; a full locale name is
  // refused.
  EXPECT_EQ(EngineLoader::load(choice("system"), "ja-JP").error(), ModelLoadFailure::loadFailed);
  EXPECT_EQ(EngineLoader::load(choice("coreml"), "en").error(), ModelLoadFailure::loadFailed);
  EXPECT_EQ(EngineLoader::load(choice("onnx"), "en").error(), ModelLoadFailure::loadFailed);
}

TEST(SystemTranscriptionSlotTest, JapaneseIsMissingAndEnglishTranscribes) {
  auto samples = testing::testDataRecording("goforward.raw");
  if (!samples) GTEST_SKIP() << "pocketsphinx-testdata is not installed (scripts/setup installs it)";
  // The engine is built for a locale it cannot transcribe: construction succeeds, and the error
  // comes only with the first transcription.
  TranscriptionEngineSlot slot(std::make_shared<SpeechTranscriberEngine>("ja-JP"), &EngineLoader::load);
  auto japanese = slot.transcribe(*samples);
  ASSERT_FALSE(japanese.has_value());
  EXPECT_EQ(typeName(japanese.error()), "SpeechError");

  ASSERT_EQ(slot.useLanguage("en"), (std::expected<void, ModelLoadFailure>{}));
  auto english = slot.transcribe(*samples);
  ASSERT_TRUE(english.has_value());
  // Checked with ASSERT, because front() on an empty result would be undefined.
  ASSERT_EQ(english->size(), 1u);
  EXPECT_EQ(english->front().text, "go forward ten meters");

  // Back to Japanese: its warm-up cannot install assets, so English stays.
  EXPECT_EQ(slot.useLanguage("ja"), (std::expected<void, ModelLoadFailure>{std::unexpected(ModelLoadFailure::loadFailed)}));
  // The refused change must leave the language as it was too, not just the engine.
  EXPECT_EQ(slot.language(), "en");
  EXPECT_EQ(slot.use({"whisper", "coreml", *URL::fileURL("/nowhere", true)}),
            (std::expected<void, ModelLoadFailure>{std::unexpected(ModelLoadFailure::loadFailed)}));
  // After two refused changes in a row, one of language and one of model, the English engine must
  // still answer.
  ASSERT_TRUE(slot.transcribe(*samples).has_value());
}

// Shares one written model among its tests through static pointers, so the model is made once. The
// tests treat the model file as read-only and damage copies of it; folders they add stay for the
// rest of the suite.
class WhisperModelSlotTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    models_ = new platform::testing::TemporaryFolder();
    // The model has a folder to itself, because a second ".bin" beside it would make the load
    // fail.
    model_ = new fs::path(models_->path() / "good" / "ggml-tiny-random.bin");
    fs::create_directory(model_->parent_path());
    auto written = whisper::testing::writeRandomModel(*model_, whisper::testing::tinyShape());
    // On failure this returns with written_ still null, which the delete in TearDownTestSuite
    // accepts.
    ASSERT_TRUE(written.has_value());
    // Kept for its record of where the parts of the file lie, which the damage cases use to choose
    // where to cut.
    written_ = new whisper::testing::RandomModelFile(*written);
  }
  static void TearDownTestSuite() {
    delete written_;
    delete model_;
    delete models_;
  }

  // A fresh folder `name` among the models.
  static fs::path folder(const std::string& name) {
    // Names must differ between callers: create_directory accepts an existing folder, so a
    // repeated name would bring back the files of an earlier case.
    const fs::path made = models_->path() / name;
    fs::create_directory(made);
    return made;
  }

  static platform::testing::TemporaryFolder* models_;
  static fs::path* model_;
  static whisper::testing::RandomModelFile* written_;
};

platform::testing::TemporaryFolder* WhisperModelSlotTest::models_ = nullptr;
fs::path* WhisperModelSlotTest::model_ = nullptr;
whisper::testing::RandomModelFile* WhisperModelSlotTest::written_ = nullptr;

TEST_F(WhisperModelSlotTest, AModelFolderLoadsInEitherLanguage) {
  // A "tokenizer" subfolder is not needed, and is ignored when present.
  fs::create_directory(model_->parent_path() / "tokenizer");
  // Ends in ".bin" like the model, but lies one level down, so it must not count as a second model
  // file.
  std::ofstream(model_->parent_path() / "tokenizer" / "vocab.bin") << "not read";
  TranscriptionEngineSlot slot(std::make_shared<SpeechTranscriberEngine>("en-US"), &EngineLoader::load);
  ASSERT_EQ(slot.useLanguage("en"), Outcome{});
  ASSERT_EQ(slot.use(coreml(model_->parent_path())), Outcome{});
  // All samples are zero and the weights are random, so only success is checked, not the text.
  ASSERT_TRUE(slot.transcribe(std::vector<float>(16000)).has_value());
  // Changing the language loads the model again, so the same folder must work for both codes.
  ASSERT_EQ(slot.useLanguage("ja"), Outcome{});
  EXPECT_EQ(slot.language(), "ja");
  ASSERT_TRUE(slot.transcribe(std::vector<float>(16000)).has_value());
}

// Whisper-family transcriptions have a cap of their own across the
// process; one beyond it waits for a place without a thread, and an
// engine loaded again shares the same line.
TEST_F(WhisperModelSlotTest, WhisperTranscriptionsRunAtMostTheirCapAtOnce) {
  TranscriptionEngineSlot slot(std::make_shared<SpeechTranscriberEngine>("en-US"), &EngineLoader::load);
  ASSERT_EQ(slot.use(coreml(model_->parent_path())), Outcome{});
  // Holds the admissions, and with them their places: a place is given up only when its admission
  // goes.
  std::vector<TranscriptionEngineSlot::Admission> inside;
  for (std::size_t i = 0; i < EngineLoader::kDefaultWhisperBatches; ++i) {
    // The callback is for a caller who has to wait. Here places are free, so the admission must
    // come as the return value and the callback must not run.
    auto admitted = slot.admit([](TranscriptionEngineSlot::Admission) { FAIL() << "there was room"; });
    ASSERT_TRUE(admitted);
    inside.push_back(std::move(*admitted));
  }
  // The new engine gets the gate of the old one, whose two admissions still fill it. A gate for
  // each engine would let the next request straight in.
  ASSERT_EQ(slot.useLanguage("en"), Outcome{});  // a new engine, the same line
  std::optional<TranscriptionEngineSlot::Admission> later;
  // An empty return means the request is waiting; its callback fills `later` when a place comes
  // free.
  EXPECT_FALSE(slot.admit([&](TranscriptionEngineSlot::Admission given) { later = std::move(given); }));
  // The slot has moved on to another engine, but the admission keeps the replaced one usable until
  // its work is finished.
  EXPECT_TRUE(inside.front().engine->transcribe(std::vector<float>(16000)).has_value());
  // Gives up one of the two places. The waiting callback is expected to have run by the time this
  // returns, as the next line checks without waiting.
  inside.erase(inside.begin());
  ASSERT_TRUE(later);
  // The front is now the second admission, which still holds the engine from before the reload.
  EXPECT_NE(later->engine, inside.front().engine) << "the engine loaded when it asked";
  EXPECT_TRUE(later->engine->transcribe(std::vector<float>(16000)).has_value());
}

TEST_F(WhisperModelSlotTest, AFolderThatDoesNotLoadLeavesThePreviousEngineServing) {
  auto speech = testing::testDataRecording("goforward.raw");
  if (!speech) GTEST_SKIP() << "pocketsphinx-testdata is not installed (scripts/setup installs it)";
  // Where the last tensor begins: cutting here drops it whole, while cutting at size - 2 leaves it
  // two bytes short.
  const std::uint64_t lastTensor = written_->tensorStarts.back();
  // Damage is done to a copy, since the original must keep loading for the engine in use and for
  // the other tests.
  const auto damagedCopy = [](const fs::path& into, const std::function<void(const fs::path&)>& damage) {
    const fs::path file = into / "ggml-damaged.bin";
    fs::copy_file(*model_, file);
    damage(file);
  };
  const auto overwrite = [](std::uint64_t offset, std::int32_t value) {
    // Captures by value, because the returned function runs after the parameters of overwrite()
    // are gone.
    return [=](const fs::path& file) {
      // Opened for reading as well as writing: for writing alone, the stream would empty the file
      // first.
      std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
      out.seekp(static_cast<std::streamoff>(offset));
      out.write(reinterpret_cast<const char*>(&value), sizeof value);
    };
  };
  const auto cut = [](std::uint64_t size) { return [=](const fs::path& file) { fs::resize_file(file, size); }; };
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
  };
  // The first cases spoil the folder or put something else in the model's place; the later ones
  // spoil the contents. The overwrite hits offset 4 + 4 * 10 = 44, and the cut to 20 bytes ends
  // the file well before that.
  const std::vector<Case> cases{
      {"no-file", [](const fs::path& f) { std::ofstream(f / "model.gguf") << "other"; }},
      {"two-files", [](const fs::path& f) { fs::copy_file(*model_, f / "a.bin"), fs::copy_file(*model_, f / "b.bin"); }},
      {"a-link", [](const fs::path& f) { fs::create_symlink(*model_, f / "ggml-linked.bin"); }},
      {"a-folder", [](const fs::path& f) { fs::create_directory(f / "ggml-folder.bin"); }},
      {"a-fifo", [](const fs::path& f) { ::mkfifo((f / "ggml-fifo.bin").c_str(), 0600); }},
      {"foreign", [](const fs::path& f) { std::ofstream(f / "ggml-notes.bin") << "GGUF and some text"; }},
      {"unknown-weight-type", [&](const fs::path& f) { damagedCopy(f, overwrite(4 + 4 * 10, 99)); }},
      {"cut-inside-hyperparameters", [&](const fs::path& f) { damagedCopy(f, cut(20)); }},
      {"cut-after-vocabulary", [&](const fs::path& f) { damagedCopy(f, cut(written_->vocabularyEnd)); }},
      {"last-tensor-short", [&](const fs::path& f) { damagedCopy(f, cut(written_->size - 2)); }},
      {"last-tensor-missing", [&](const fs::path& f) { damagedCopy(f, cut(lastTensor)); }},
  };

  TranscriptionEngineSlot slot(std::make_shared<SpeechTranscriberEngine>("en-US"), &EngineLoader::load);
  ASSERT_EQ(slot.useLanguage("en"), Outcome{});
  ASSERT_EQ(slot.use(coreml(model_->parent_path())), Outcome{});
  // The words to compare with later: what the intact model gives for this recording.
  const auto served = slot.transcribe(*speech);
  ASSERT_TRUE(served.has_value());
  for (const Case& failure : cases) {
    SCOPED_TRACE(failure.name);
    // The case name is also the folder name, so each case starts with an empty folder.
    const fs::path broken = folder(failure.name);
    failure.make(broken);
    EXPECT_EQ(slot.use(coreml(broken)), Outcome{std::unexpected(ModelLoadFailure::loadFailed)});
    const auto still = slot.transcribe(*speech);  // still the whisper model
    ASSERT_TRUE(still.has_value());
    // Equal output shows that the earlier model still answers; success alone could also come from
    // another engine.
    EXPECT_EQ(*still, *served);
  }

  // The system recogniser again gives its own words.
  ASSERT_EQ(slot.use(TranscriptionModelChoice{"system", "system", *URL::fileURL("/nowhere", true)}), Outcome{});
  // The known sentence proves the change back to the system engine took effect, as the random
  // model would not produce it.
  auto system = slot.transcribe(*speech);
  ASSERT_TRUE(system.has_value());
  ASSERT_EQ(system->size(), 1u);
  EXPECT_EQ(system->front().text, "go forward ten meters");
}

}  // namespace
}  // namespace nuvaro::worker
