// Model files users bring that would abort or hold up a runtime which trusts
// them, chosen through NuvaroWorker's socket as the host does: each choice
// fails as a model that does not load, and the worker goes on serving.
#include <gtest/gtest.h>

#include <signal.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>

#include "worker/engines/answer/llama/testing/hostile_gguf.h"
#include "worker/engines/answer/llama/testing/tiny_model.h"
#include "worker/engines/speech/testing/test_audio.h"
#include "worker/engines/speech/whisper/testing/random_model.h"
#include "worker/service/tests/worker_process.h"

namespace nuvaro::worker {
namespace {

namespace fs = std::filesystem;
using platform::ipc::Reply;
using testing::await;

URL folderURL(const fs::path& folder) { return *URL::fileURL(folder.string(), true); }

// Writes all the files first, then starts one worker and keeps it for every case, so damage left
// by one bad file would show in the cases after it. Sound models give the baseline before and
// between the bad ones.
TEST(HostileModelFilesTest, NoModelFileBringsTheWorkerDownOrHoldsItUp) {
  testing::TemporaryFolder folder;
  const fs::path models(folder.path());
  // Each model gets a folder of its own, since a choice names a folder and not a file.
  const auto make = [&](const std::string& name) {
    fs::create_directory(models / name);
    return models / name;
  };
  // The sound models, and what the reports chose in their place.
  const fs::path soundWhisper = make("whisper") / "ggml-tiny.bin";
  ASSERT_TRUE(whisper::testing::writeRandomModel(soundWhisper, whisper::testing::tinyShape()));
  const fs::path soundAnswer = make("answer") / "tiny.gguf";
  ASSERT_TRUE(llama::testing::writeTinyModel(soundAnswer, fs::path(NUVARO_LLAMA_VOCAB_DIR) / "ggml-vocab-llama-spm.gguf"));

  std::vector<std::pair<std::string, fs::path>> whisperFiles;
  // ASSERT_TRUE returns from the function it stands in, so this lambda has to return void. If the
  // write fails, the case is not listed and the test is marked failed.
  const auto hostileWhisper = [&](const std::string& name, whisper::testing::ModelFill fill) {
    ASSERT_TRUE(whisper::testing::writeRandomModel(make(name) / "ggml-bad.bin", whisper::testing::tinyShape(), 7, fill));
    whisperFiles.emplace_back(name, models / name);
  };
  // Each of these three cases spoils either the weights or the mel filters and leaves the other
  // unset, so a refusal points to one cause.
  hostileWhisper("nan-weights", {.weights = std::nanf(""), .melFilters = {}});
  // 65504 is the largest finite half-precision number: each weight is a valid value, unlike NaN,
  // but even doubling it leaves the half range.
  hostileWhisper("largest-half-weights", {.weights = 65504.0f, .melFilters = {}});
  hostileWhisper("nan-mel-filters", {.weights = {}, .melFilters = std::nanf("")});
  {
    // Four thousand wide: beyond any published model.
    const fs::path file = make("too-wide") / "ggml-bad.bin";
    fs::copy_file(soundWhisper, file);
    // Opening for both reading and writing keeps the copied contents; writing alone would truncate
    // the file. Only bytes 12 to 15 change. The end of the block closes the stream, so the new
    // width is written out before the worker reads it.
    std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(12);
    const std::int32_t width = 4096;
    out.write(reinterpret_cast<const char*>(&width), sizeof width);
    whisperFiles.emplace_back("too-wide", models / "too-wide");
  }
  // The link leads to the sound model, so what gets refused here is the link itself and not the
  // contents behind it.
  fs::create_symlink(soundWhisper, make("whisper-link") / "ggml-link.bin");
  whisperFiles.emplace_back("a link", models / "whisper-link");

  std::vector<std::pair<std::string, fs::path>> answerFiles;
  // Starts from the sound answer model and changes only what `edit` sets, so the rest of the file
  // stays as it was in the model that loads.
  const auto hostileAnswer = [&](const std::string& name, const std::function<void(gguf_context*)>& edit) {
    ASSERT_TRUE(llama::testing::rewriteModel(soundAnswer, make(name) / "bad.gguf", edit));
    answerFiles.emplace_back(name, models / name);
  };
  hostileAnswer("no-layers", [](gguf_context* m) { gguf_set_val_u32(m, "llama.block_count", 0); });
  hostileAnswer("513-layers", [](gguf_context* m) { gguf_set_val_u32(m, "llama.block_count", 513); });
  // 0xffffffff is 4294967295 as an unsigned count, but -1 once it is stored in a signed 32-bit
  // integer.
  hostileAnswer("all-layers", [](gguf_context* m) { gguf_set_val_u32(m, "llama.block_count", 0xffffffffu); });
  hostileAnswer("negative-epsilon", [](gguf_context* m) { gguf_set_val_f32(m, "llama.attention.layer_norm_rms_epsilon", -1.0f); });
  // NaN needs a case beside -1: it compares false with everything, so a test such as `epsilon < 0`
  // catches -1 and lets NaN through.
  hostileAnswer("nan-epsilon", [](gguf_context* m) { gguf_set_val_f32(m, "llama.attention.layer_norm_rms_epsilon", std::nanf("")); });
  hostileAnswer("bert-tokenizer", [](gguf_context* m) { gguf_set_val_str(m, "tokenizer.ggml.model", "bert"); });
  // All 32000 tokens share one text, so a map from text to token can hold a single entry while the
  // list still counts 32000.
  hostileAnswer("one-text", [](gguf_context* m) {
    std::vector<const char*> same(32000, "same");
    gguf_set_arr_str(m, "tokenizer.ggml.tokens", same.data(), same.size());
  });
  fs::create_symlink(soundAnswer, make("answer-link") / "link.gguf");
  answerFiles.emplace_back("a link", models / "answer-link");
  // Headers whose counts and lengths claim all of a 63 MB file or a sparse
  // one of 512 MB: refused before anything is made for them.
  for (const auto& hostile : llama::testing::kHostileGgufCases) {
    ASSERT_TRUE(llama::testing::writeHostileGguf(make(hostile.name) / "bad.gguf", hostile.kind));
    answerFiles.emplace_back(hostile.name, models / hostile.name);
  }

  testing::WorkerProcess worker;
  auto client = worker.connect();
  ASSERT_NE(client, nullptr) << "the worker never listened";
  const auto useWhisper = [&](const fs::path& modelFolder) {
    return await<Done, ModelLoadFailure>([&](auto done) {
      return client->useTranscriptionModel(TranscriptionModelChoice{"whisper", "coreml", folderURL(modelFolder)}, done);
    });
  };
  const auto useAnswer = [&](const fs::path& modelFolder) {
    return await<Done, ModelLoadFailure>(
        [&](auto done) { return client->useAnswerModel(AnswerModelChoice{"answer", folderURL(modelFolder)}, done); });
  };
  const std::vector<float> audio = worker::testing::toneInNoise(2.0);
  const auto transcribe = [&] {
    return await<TranscriptionResult, WorkerError>([&](auto done) { return client->transcribe(pcmBytes(audio), std::nullopt, done); });
  };
  const AssistantTurn turn{"t1", {{AssistantMessage::Role::user, "What did Aiko promise?", std::nullopt, {}, std::nullopt}}, {}, 4, "en"};
  const auto respond = [&] { return await<AssistantReply, AnswerFailure>([&](auto done) { return client->respond(turn, done); }); };

  const auto language = await<Done, ModelLoadFailure>([&](auto done) { return client->useTranscriptionLanguage("en", done); });
  // An empty Reply, with neither data nor an error name, is how a successful choice or setting
  // comes back.
  ASSERT_EQ(language.raw, Reply{});
  ASSERT_EQ(useWhisper(models / "whisper").raw, Reply{});
  // The transcript of the sound model is the yardstick for later rounds. Its wording is not
  // checked, since random weights give no meaningful text.
  const auto served = transcribe();
  ASSERT_TRUE(served.decoded.has_value()) << ::testing::PrintToString(served.raw);

  for (const auto& [name, modelFolder] : whisperFiles) {
    SCOPED_TRACE(name);
    EXPECT_EQ(useWhisper(modelFolder).raw, (Reply{std::nullopt, "loadFailed"}));
    // The engine in use keeps serving.
    const auto again = transcribe();
    ASSERT_TRUE(again.decoded.has_value()) << ::testing::PrintToString(again.raw);
    // The same texts as before the first bad choice show that a refused model neither replaced nor
    // disturbed the engine in use.
    EXPECT_EQ(again.decoded->texts, served.decoded->texts);
  }

  for (const auto& [name, modelFolder] : answerFiles) {
    SCOPED_TRACE(name);
    // Every round goes back to the sound model and sees it answer. Without this, "unavailable"
    // could be left over from the round before and would prove nothing about the present file.
    ASSERT_EQ(useAnswer(models / "answer").raw, Reply{});
    ASSERT_TRUE(respond().decoded.has_value());
    (void)useAnswer(modelFolder);
    // The reply to the choice itself is ignored; the turn after it decides. Unlike the
    // transcription engine, the earlier answer model does not go on serving after a bad choice.
    const auto refused = respond();
    ASSERT_FALSE(refused.decoded.has_value());
    EXPECT_EQ(refused.raw, (Reply{std::nullopt, "unavailable"}));
  }
  // After the last bad file a sound choice must still work, so the refusals have not left the
  // answer slot stuck.
  ASSERT_EQ(useAnswer(models / "answer").raw, Reply{});
  EXPECT_TRUE(respond().decoded.has_value());

  // Signal 0 delivers nothing; kill only reports whether the process can be signalled.
  EXPECT_EQ(::kill(worker.pid(), 0), 0) << "the worker ended";
  EXPECT_EQ(worker.stop(), 0);
}

}  // namespace
}  // namespace nuvaro::worker
