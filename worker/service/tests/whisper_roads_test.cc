// A Whisper-family model and a GGUF answer model in one NuvaroWorker, chosen
// over the socket as the host does, each serving its own requests.
#include <gtest/gtest.h>

#include <filesystem>

#include "worker/engines/answer/llama/testing/tiny_model.h"
#include "worker/engines/speech/testing/test_audio.h"
#include "worker/engines/speech/whisper/testing/random_model.h"
#include "worker/engines/speech/whisper/testing/transcribed_texts.h"
#include "worker/service/tests/worker_process.h"

namespace nuvaro::worker {
namespace {

namespace fs = std::filesystem;
using platform::ipc::Reply;
using testing::await;

// Writes tiny models into a temporary folder, has a worker load them, and checks that
// transcription and answering work from one process. The first test transcribes the same audio
// before and after an answer, then changes to the system recogniser; the second changes languages
// and checks that a refused model choice leaves the earlier engine serving. The Whisper weights
// are random, so its texts are checked for order, time range and repeatability, while exact words
// are asked of the system recogniser alone.
URL folderURL(const fs::path& folder) { return *URL::fileURL(folder.string(), true); }

TEST(WhisperRoadsTest, AWhisperModelAndAnAnswerModelServeFromOneWorker) {
  // Needed only for the last step, but made first, so that a machine without the speech tools
  // skips before any model is written or worker started.
  const auto sentence = testing::spokenSentence("hello world this is a test");
  if (!sentence) GTEST_SKIP() << "espeak-ng or sox is not installed (scripts/setup installs them)";
  // Declared before the worker and so destroyed after it: the model files stay in place for as
  // long as the worker may read them.
  testing::TemporaryFolder folder;
  const fs::path models(folder.path());
  // A model choice names a folder, not a file, so each model gets a folder of its own.
  fs::create_directory(models / "whisper");
  fs::create_directory(models / "answer");
  ASSERT_TRUE(whisper::testing::writeRandomModel(models / "whisper" / "ggml-tiny-random.bin",
                                                 whisper::testing::tinyShape()));
  ASSERT_TRUE(llama::testing::writeTinyModel(models / "answer" / "tiny.gguf",
                                             fs::path(NUVARO_LLAMA_VOCAB_DIR) / "ggml-vocab-llama-spm.gguf"));

  testing::WorkerProcess worker;
  auto client = worker.connect();
  ASSERT_NE(client, nullptr) << "the worker never listened";
  // Passes no speaker request, so these transcriptions ask nothing about who spoke.
  const auto transcribe = [&](std::span<const float> samples) {
    return await<TranscriptionResult, WorkerError>(
        [&](auto done) { return client->transcribe(pcmBytes(samples), std::nullopt, done); });
  };

  // Here the language comes before the model; the Japanese test below takes the other order, so
  // both are covered.
  const auto language = await<Done, ModelLoadFailure>([&](auto done) { return client->useTranscriptionLanguage("en", done); });
  ASSERT_EQ(language.raw, Reply{});
  const auto chosen = await<Done, ModelLoadFailure>([&](auto done) {
    return client->useTranscriptionModel(TranscriptionModelChoice{"whisper-tiny", "coreml", folderURL(models / "whisper")}, done);
  });
  ASSERT_EQ(chosen.raw, Reply{});
  const auto answerModel = await<Done, ModelLoadFailure>(
      [&](auto done) { return client->useAnswerModel(AnswerModelChoice{"tiny", folderURL(models / "answer")}, done); });
  ASSERT_EQ(answerModel.raw, Reply{});

  // No real speech is needed for a model with random weights. The same samples are sent twice,
  // which makes the two results comparable.
  const std::vector<float> audio = testing::toneInNoise(3.0);
  const auto batch = transcribe(audio);
  ASSERT_TRUE(batch.decoded.has_value()) << ::testing::PrintToString(batch.raw);
  ASSERT_FALSE(batch.decoded->texts.empty());
  whisper::testing::expectTextsInOrderWithin(batch.decoded->texts, 3.0);

  const AssistantTurn turn{"t1", {{AssistantMessage::Role::user, "What did Aiko promise?", std::nullopt, {}, std::nullopt}}, {}, 8, "en"};
  const auto answered = await<AssistantReply, AnswerFailure>([&](auto done) { return client->respond(turn, done); });
  ASSERT_TRUE(answered.decoded.has_value()) << ::testing::PrintToString(answered.raw);
  // Checks only that the reply is an answer and not another alternative of the variant; the
  // wording is left open.
  EXPECT_TRUE(std::holds_alternative<AssistantReply::Answer>(answered.decoded->value));

  // The whisper model still serves after the answer model ran beside it.
  const auto again = transcribe(audio);
  ASSERT_TRUE(again.decoded.has_value());
  // Equality relies on decoding being repeatable: the same samples through the same model must
  // give the same texts, whatever those are.
  EXPECT_EQ(again.decoded->texts, batch.decoded->texts);

  // The system recogniser again gives its exact words.
  const auto system = await<Done, ModelLoadFailure>([&](auto done) {
    // The folder plays no part in this choice, which succeeds with a path that holds no model.
    // What decides is the language: under English it loads, while the Japanese test sees the same
    // choice fail.
    return client->useTranscriptionModel(TranscriptionModelChoice{"system", "system", folderURL("/nowhere")}, done);
  });
  ASSERT_EQ(system.raw, Reply{});
  const auto spoken = transcribe(*sentence);
  ASSERT_TRUE(spoken.decoded.has_value());
  // Fatal, because front() on an empty list is undefined.
  ASSERT_EQ(spoken.decoded->texts.size(), 1u);
  EXPECT_EQ(spoken.decoded->texts.front().text, "hello world this is a test");
}

// Japanese through a Whisper-family model: chosen on a fresh worker it
// serves Japanese, and either language can be chosen again, each loading
// the model for it. Only the system recogniser cannot load Japanese here,
// and the Whisper engine serves on.
TEST(WhisperRoadsTest, JapaneseWithAWhisperModelChosen) {
  testing::TemporaryFolder folder;
  const fs::path models(folder.path());
  fs::create_directory(models / "whisper");
  ASSERT_TRUE(whisper::testing::writeRandomModel(models / "whisper" / "ggml-tiny-random.bin",
                                                 whisper::testing::tinyShape()));
  testing::WorkerProcess worker;
  auto client = worker.connect();
  ASSERT_NE(client, nullptr) << "the worker never listened";
  const auto useLanguage = [&](const std::string& code) {
    return await<Done, ModelLoadFailure>([&](auto done) { return client->useTranscriptionLanguage(code, done); }).raw;
  };
  const auto useModel = [&](const TranscriptionModelChoice& choice) {
    return await<Done, ModelLoadFailure>([&](auto done) { return client->useTranscriptionModel(choice, done); }).raw;
  };

  // Chosen before any language has been set on this worker.
  ASSERT_EQ(useModel(TranscriptionModelChoice{"whisper-tiny", "coreml", folderURL(models / "whisper")}), Reply{});
  EXPECT_EQ(useLanguage("ja"), Reply{});
  EXPECT_EQ(useLanguage("en"), Reply{});
  // Ending on Japanese matters: the system choice below is expected to fail for this language, and
  // would succeed under English.
  EXPECT_EQ(useLanguage("ja"), Reply{});
  // A failed choice carries no data and names the failure in its text.
  EXPECT_EQ(useModel(TranscriptionModelChoice{"system", "system", folderURL("/nowhere")}),
            (Reply{std::nullopt, "loadFailed"}));
  const std::vector<float> audio = testing::toneInNoise(3.0);
  // Sent after the refused choice with no new model choice between, so a result here shows that
  // the Whisper model was kept and not dropped before the failed load.
  const auto batch = await<TranscriptionResult, WorkerError>(
      [&](auto done) { return client->transcribe(pcmBytes(audio), std::nullopt, done); });
  ASSERT_TRUE(batch.decoded.has_value()) << ::testing::PrintToString(batch.raw);
  whisper::testing::expectTextsInOrderWithin(batch.decoded->texts, 3.0);
}

}  // namespace
}  // namespace nuvaro::worker
