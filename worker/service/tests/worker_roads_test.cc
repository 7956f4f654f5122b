// The roads of NuvaroWorker end to end: the built program as a child
// process, the host's client library over a real socket.
#include <gtest/gtest.h>

#include <algorithm>
#include <span>

#include "worker/engines/speech/testing/test_audio.h"
#include "worker/protocol/xpc_protocols.h"
#include "worker/service/tests/worker_process.h"

namespace nuvaro::worker {
namespace {

using namespace std::chrono_literals;
using platform::ipc::Argument;
using platform::ipc::Message;
using platform::ipc::Reply;
using testing::await;
using testing::Received;
using testing::streamPreview;
using testing::WorkerProcess;

std::span<const std::byte> bytesOf(const std::string& data) { return std::as_bytes(std::span(data)); }

std::string words(const TranscriptionResult& result) {
  std::string all;
  for (const auto& text : result.texts) all += (all.empty() ? "" : " ") + text.text;
  return all;
}

class WorkerRoadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    client_ = worker_.connect(received_.callbacks());
    ASSERT_NE(client_, nullptr) << "the worker never listened";
  }

  Outcome<TranscriptionResult, WorkerError> transcribe(WorkerClient& client, std::span<const std::byte> pcm,
                                                       const std::optional<SpeakerRequest>& speakers = std::nullopt) {
    return await<TranscriptionResult, WorkerError>([&](auto done) { return client.transcribe(pcm, speakers, done); });
  }
  std::optional<Reply> ping(WorkerClient& client) {
    return await<Done, NoFailure>([&](auto done) { return client.ping(done); }).raw;
  }
  std::optional<Reply> useLanguage(WorkerClient& client, const std::string& code) {
    return await<Done, ModelLoadFailure>([&](auto done) { return client.useTranscriptionLanguage(code, done); }).raw;
  }
  // The raw reply of a call of `selector` with the given arguments.
  std::optional<Reply> rawCall(WorkerClient& client, std::string selector, std::vector<Argument> arguments) {
    auto promise = std::make_shared<std::promise<std::optional<Reply>>>();
    auto future = promise->get_future();
    if (!client.connection()->call(Message{std::move(selector), std::move(arguments)},
                                   [promise](std::optional<Reply> reply) { promise->set_value(std::move(reply)); })) {
      return std::nullopt;
    }
    if (future.wait_for(60s) != std::future_status::ready) return std::nullopt;
    return future.get();
  }

  WorkerProcess worker_;
  Received received_;
  std::unique_ptr<WorkerClient> client_;
};

TEST_F(WorkerRoadsTest, AnswersOnTheSpotAndEndsCleanlyOnSigterm) {
  const auto ping = await<Done, NoFailure>([&](auto done) { return client_->ping(done); });
  EXPECT_EQ(ping.raw, Reply{});
  const auto availability = await<LanguageModelAvailability, NoFailure>(
      [&](auto done) { return client_->languageModelAvailability(done); });
  EXPECT_EQ(availability.raw, (Reply{std::nullopt, "deviceNotEligible"}));

  EXPECT_EQ(worker_.stop(), 0);
  EXPECT_FALSE(std::filesystem::exists(worker_.socketPath()));
}

TEST_F(WorkerRoadsTest, PCMThatIsNotWholeSamplesFailsAndZeroBytesIsValid) {
  ASSERT_EQ(useLanguage(*client_, "en"), Reply{});
  const auto six = transcribe(*client_, std::vector<std::byte>(6));
  EXPECT_EQ(six.raw, (Reply{std::nullopt, "WorkerError"}));

  // The failed batch balanced its notices: the next one transcribes, and
  // answers are not held back.
  const auto empty = transcribe(*client_, {});
  ASSERT_TRUE(empty.decoded.has_value()) << ::testing::PrintToString(empty.raw);
  EXPECT_FALSE(empty.raw->text.has_value());
  EXPECT_TRUE(empty.decoded->texts.empty());
  const auto ping = await<Done, NoFailure>([&](auto done) { return client_->ping(done); });
  EXPECT_EQ(ping.raw, Reply{});
}

TEST_F(WorkerRoadsTest, LanguageChoiceAndTheJapaneseThatCannotLoadHere) {
  // A fresh worker transcribes Japanese, for which no speech model is
  // installed here: the recogniser's error type is the reply.
  const auto japanese = transcribe(*client_, {});
  EXPECT_EQ(japanese.raw, (Reply{std::nullopt, "SpeechError"}));

  // Choosing the language it already has loads nothing, and succeeds; once
  // English was loaded, Japanese must load, and fails.
  EXPECT_EQ(useLanguage(*client_, "ja"), Reply{});
  EXPECT_EQ(useLanguage(*client_, "fr"), (Reply{std::nullopt, "loadFailed"}));
  EXPECT_EQ(useLanguage(*client_, "en"), Reply{});
  EXPECT_EQ(useLanguage(*client_, "ja"), (Reply{std::nullopt, "loadFailed"}));
}

TEST_F(WorkerRoadsTest, UndecodableArgumentsGiveEachMethodsFallbackText) {
  struct Case {
    WorkerMethod method;
    std::string_view text;
  };
  const Case cases[] = {
      {WorkerMethod::enrich, "invalidOutput"},
      {WorkerMethod::judgeSupersede, "invalidOutput"},
      {WorkerMethod::embed, "invalidOutput"},
      {WorkerMethod::respond, "invalidOutput"},
      {WorkerMethod::useTranscriptionModel, "loadFailed"},
      {WorkerMethod::useDiarizationModel, "loadFailed"},
      {WorkerMethod::useAnswerModel, "loadFailed"},
      {WorkerMethod::makeUserVoice, "modelLoadFailed"},
      {WorkerMethod::useUserVoice, "modelLoadFailed"},
      {WorkerMethod::useRememberedVoices, "modelLoadFailed"},
  };
  for (const auto& [method, text] : cases) {
    for (const std::string bytes : {"not json", "[1,2]", "{}"}) {
      const auto reply = rawCall(*client_, std::string(declaration(method).selector), {Argument::data(bytes)});
      EXPECT_EQ(reply, (Reply{std::nullopt, std::string(text)})) << declaration(method).selector << " " << bytes;
    }
  }
  // An undecodable speaker request is no request at all.
  ASSERT_EQ(useLanguage(*client_, "en"), Reply{});
  const auto transcribed = rawCall(*client_, "transcribeWithPcm:speakers:reply:", {Argument::data(""), Argument::data("nope")});
  ASSERT_TRUE(transcribed && transcribed->data);
  EXPECT_FALSE(transcribed->text.has_value());
  EXPECT_EQ(TranscriptionResult::decode(*transcribed->data), TranscriptionResult::of({}));
}

TEST_F(WorkerRoadsTest, LanguageAndVoiceRoadsAnswerWhatIsMissingHere) {
  const auto enriched = await<GeneratedEnrichment, EnrichmentFailure>([&](auto done) {
    return client_->enrich(EnrichmentRequest{{{true, "自分", "明日までに資料を送ります"}}, {}, "ja"}, done);
  });
  EXPECT_EQ(enriched.raw, (Reply{std::nullopt, "unavailable"}));

  // Every embedding request tries to make the engine again.
  for (int i = 0; i < 2; ++i) {
    const auto embedded = await<EmbedResult, EnrichmentFailure>(
        [&](auto done) { return client_->embed(EmbedRequest{{"会議の議事録"}}, done); });
    EXPECT_EQ(embedded.raw, (Reply{std::nullopt, "unavailable"}));
  }

  const auto taken = await<ConversationVoices, NoFailure>(
      [&](auto done) { return client_->takeConversationVoices("any", done); });
  ASSERT_TRUE(taken.raw && taken.raw->data);
  EXPECT_EQ(*taken.raw->data, R"({"modelID":"","speakers":[]})");
  EXPECT_FALSE(taken.raw->text.has_value());

  const auto cleared = await<Done, UserVoiceFailure>([&](auto done) { return client_->useUserVoice(std::nullopt, done); });
  EXPECT_EQ(cleared.raw, Reply{});
  const auto forgotten =
      await<Done, UserVoiceFailure>([&](auto done) { return client_->useRememberedVoices(std::nullopt, done); });
  EXPECT_EQ(forgotten.raw, Reply{});

  const auto chosen = await<Done, ModelLoadFailure>(
      [&](auto done) { return client_->useAnswerModel(AnswerModelChoice{"local", *URL::fileURL("/nowhere", true)}, done); });
  EXPECT_EQ(chosen.raw, Reply{});
}

TEST_F(WorkerRoadsTest, EnglishSpeechTranscribesToItsWordsForEveryConnection) {
  const auto sentence = testing::spokenSentence("hello world this is a test");
  if (!sentence) GTEST_SKIP() << "espeak-ng or sox is not installed (scripts/setup installs them)";
  const auto pcm = pcmBytes(*sentence);

  // A choice over one connection is the engine of the other.
  auto other = worker_.connect();
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(useLanguage(*client_, "en"), Reply{});

  const auto plain = transcribe(*other, pcm);
  ASSERT_TRUE(plain.decoded.has_value()) << ::testing::PrintToString(plain.raw);
  EXPECT_EQ(words(*plain.decoded), "hello world this is a test");
  EXPECT_TRUE(plain.decoded->turns.empty());
  EXPECT_TRUE(plain.decoded->isUser.empty());
  EXPECT_TRUE(plain.decoded->voiceMatches.empty());

  // Without a diarization model a speaker request gets no turns, so no matches.
  const SpeakerRequest speakers{platform::UUID::random(), "mic", true};
  const auto withSpeakers = transcribe(*client_, pcm, speakers);
  ASSERT_TRUE(withSpeakers.decoded.has_value());
  EXPECT_EQ(words(*withSpeakers.decoded), "hello world this is a test");
  EXPECT_TRUE(withSpeakers.decoded->turns.empty());
  EXPECT_TRUE(withSpeakers.decoded->voiceMatches.empty());
}

TEST_F(WorkerRoadsTest, PreviewsResumeAfterAFailedBatchAndOutliveAnotherConnection) {
  const auto sentence = testing::spokenSentence("hello world this is a test");
  if (!sentence) GTEST_SKIP() << "espeak-ng or sox is not installed (scripts/setup installs them)";
  ASSERT_EQ(useLanguage(*client_, "en"), Reply{});

  Received closedTexts;
  auto closed = worker_.connect(closedTexts.callbacks());
  ASSERT_NE(closed, nullptr);
  streamPreview(*closed, "gone", *sentence);
  closed->invalidate();

  const auto six = transcribe(*client_, std::vector<std::byte>(6));
  EXPECT_EQ(six.raw, (Reply{std::nullopt, "WorkerError"}));
  ASSERT_TRUE(client_->transcribePreview("p", bytesOf(std::string(10, '\0'))));  // dropped without a word
  // The end notices follow the reply on a thread of their own: audio sent
  // at once may still be dropped, so each try is a fresh preview a moment later.
  // A preview is heard when a text of it runs from the sentence's first words
  // to its last: on a loaded machine the pieces fall into other windows, and
  // a word in the middle may come out otherwise ("is is a test").
  bool heard = false;
  for (int attempt = 0; attempt < 3 && !heard; ++attempt) {
    std::this_thread::sleep_for(300ms);
    const std::string id = "p" + std::to_string(attempt);
    streamPreview(*client_, id, *sentence);
    heard = received_.waitForOne(
        [&](const std::string& text) { return text.starts_with(id + ":hello world") && text.ends_with(" a test"); },
        20s);
    ASSERT_TRUE(client_->endPreview(id));
  }
  EXPECT_TRUE(heard) << ::testing::PrintToString(received_.all());
  EXPECT_EQ(ping(*client_), Reply{});
}

TEST_F(WorkerRoadsTest, AClientWithoutCallbacksGetsRepliesAndNoTexts) {
  const auto sentence = testing::spokenSentence("hello world this is a test");
  if (!sentence) GTEST_SKIP() << "espeak-ng or sox is not installed (scripts/setup installs them)";
  auto silent = worker_.connect();
  ASSERT_NE(silent, nullptr);
  ASSERT_EQ(useLanguage(*silent, "en"), Reply{});
  streamPreview(*silent, "p", *sentence);
  ASSERT_TRUE(silent->endPreview("p"));
  const auto turn = AssistantTurn{"t1", {{AssistantMessage::Role::user, "hi", std::nullopt, {}, std::nullopt}}, {}, 64, "en"};
  const auto answered = await<AssistantReply, AnswerFailure>([&](auto done) { return silent->respond(turn, done); });
  ASSERT_TRUE(answered.raw.has_value());
  EXPECT_NE(answered.raw->data.has_value(), answered.raw->text.has_value());
  EXPECT_EQ(ping(*silent), Reply{});
}

}  // namespace
}  // namespace nuvaro::worker
