// The speaker roads of NuvaroWorker end to end over the socket, on real
// espeak-ng speech and the committed diarization and speaker models: turns
// that keep one memory across segments, the user's voice told from
// another, and a remembered voice matched to its speaker.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "worker/engines/speech/testing/test_audio.h"
#include "worker/protocol/xpc_protocols.h"
#include "worker/service/tests/worker_process.h"

namespace nuvaro::worker {
namespace {

using platform::ipc::Reply;
using testing::await;

// Speaks the same eight sentences in two synthetic voices, then drives a worker through its client
// and checks what comes back about who spoke. The suite setup fills two shared statics: the
// sentences by voice, for enrolment and single-speaker requests, and a 20 s dialogue that is sent
// as two segments of one stream. Each test gets its own worker and client with English chosen, and
// makes its model choices before it transcribes, because those choices decide what the results
// carry.
constexpr const char* kUser = "en-us+m3";
constexpr const char* kOther = "en-us+f3";
// The order matters: indices 0 to 2 are enrolled and index 3 is the held-out sample of the user
// check.
constexpr const char* kSentences[] = {
    "my grandmother kept bees behind the old stone barn",  "the train to the coast leaves early every morning",
    "please bring the blue folder to the meeting",          "we painted the kitchen a pale shade of yellow",
    "the river was higher than anyone could remember",      "there is a small bakery on the corner of our street",
    "he forgot his umbrella again on the bus",              "the children built a fort out of cardboard boxes",
};

const SpeakerEmbeddingModelChoice& speakerModel() {
  static const SpeakerEmbeddingModelChoice choice{"spectral", *URL::fileURL(NUVARO_SPEAKER_EMBEDDING_MODELS, true)};
  return choice;
}

class SpeakerRoadsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* voice : {kUser, kOther}) {
      for (const char* sentence : kSentences) {
        auto spoken = testing::spokenSentence(sentence, voice);
        // Without the speech tools the first sentence already fails, the map stays empty and SetUp
        // skips the test. Returning also keeps the loop below from indexing empty lists.
        if (!spoken) return;
        sentences_[voice].push_back(std::move(*spoken));
      }
    }
    // 20 s of the two voices taking turns, 0.3 s apart.
    for (std::size_t i = 0; talk_.size() < 20 * 16000; ++i) {
      // Even turns are the user's, odd ones the other's, and both say a sentence before it
      // advances: i = 0 and 1 give sentence 0, i = 2 and 3 give sentence 1, and i = 16 wraps to
      // sentence 0.
      const auto& spoken = sentences_[i % 2 == 0 ? kUser : kOther][i / 2 % std::size(kSentences)];
      talk_.insert(talk_.end(), spoken.begin(), spoken.end());
      talk_.insert(talk_.end(), 4800, 0.0f);
    }
    // The loop ends on a whole sentence and its pause, usually past the mark; the cut leaves
    // exactly two segments of 160000 samples.
    talk_.resize(20 * 16000);
  }

  void SetUp() override {
    if (sentences_.size() != 2) GTEST_SKIP() << "espeak-ng and sox are needed (scripts/setup installs them)";
    client_ = worker_.connect();
    ASSERT_NE(client_, nullptr) << "the worker never listened";
    const auto english =
        await<Done, ModelLoadFailure>([&](auto done) { return client_->useTranscriptionLanguage("en", done); });
    // A Done call that succeeds replies with neither data nor text, which is what Reply{} stands
    // for; a failure puts its name in the text.
    ASSERT_EQ(english.raw, Reply{});
  }

  void chooseDiarization() {
    const DiarizationModelChoice choice{"classical", *URL::fileURL(NUVARO_DIARIZATION_MODELS, true)};
    const auto chosen = await<Done, ModelLoadFailure>([&](auto done) { return client_->useDiarizationModel(choice, done); });
    ASSERT_EQ(chosen.raw, Reply{});
  }

  // The voice of `voice`'s first three sentences.
  std::optional<UserVoice> enrol(const char* voice) {
    UserVoiceRequest request{speakerModel(), {}};
    // The voice must be a key the suite setup filled: operator[] would add an empty list for
    // another name, and the index would be out of range.
    for (int i = 0; i < 3; ++i) request.sentences.push_back(pcmBytes(sentences_[voice][i]));
    auto made = await<UserVoice, UserVoiceFailure>([&](auto done) { return client_->makeUserVoice(request, done); });
    if (!made.decoded) return std::nullopt;
    return *made.decoded;
  }

  TranscriptionResult transcribe(std::span<const float> samples, const SpeakerRequest& speakers) {
    const auto outcome = await<TranscriptionResult, WorkerError>(
        [&](auto done) { return client_->transcribe(pcmBytes(samples), speakers, done); });
    // ASSERT macros cannot be used in a function that returns a value, so a failure is recorded
    // here and the caller goes on with an empty result.
    EXPECT_TRUE(outcome.decoded.has_value()) << ::testing::PrintToString(outcome.raw);
    return outcome.decoded.value_or(TranscriptionResult{});
  }

  // The two 10 s segments of the talk as one stream.
  std::vector<TranscriptionResult> transcribeTalk(const std::string& stream) {
    std::vector<TranscriptionResult> results;
    for (int part = 0; part < 2; ++part) {
      // Each segment is a request with its own random id; the shared stream name is what ties the
      // two together.
      results.push_back(transcribe(std::span(talk_).subspan(part * 160000, 160000),
                                   SpeakerRequest{platform::UUID::random(), stream, true}));
    }
    return results;
  }

  // Static, so the speech is made once and kept from test to test.
  static inline std::map<std::string, std::vector<std::vector<float>>> sentences_;
  static inline std::vector<float> talk_;
  testing::WorkerProcess worker_;
  // Declared after the worker, so the client is destroyed first.
  std::unique_ptr<WorkerClient> client_;
};

TEST_F(SpeakerRoadsTest, ADiarizationChoiceKeepsOneMemoryAcrossTheSegmentsOfAStream) {
  chooseDiarization();
  std::set<std::string> memories;
  std::set<std::int64_t> speakers;
  for (const auto& result : transcribeTalk("talk")) {
    EXPECT_FALSE(result.texts.empty());
    // Must be fatal: with turns in each result the set of memories cannot be empty, and
    // memories.begin() is dereferenced after the loop.
    ASSERT_FALSE(result.turns.empty());
    for (const auto& turn : result.turns) {
      memories.insert(turn.memoryID);
      speakers.insert(turn.speaker);
    }
  }
  EXPECT_EQ(memories.size(), 1u);
  EXPECT_FALSE(memories.begin()->empty());
  EXPECT_GE(speakers.size(), 2u);
}

TEST_F(SpeakerRoadsTest, AnEnrolledVoiceIsTheUserAndAnotherVoiceIsNot) {
  const auto voice = enrol(kUser);
  ASSERT_TRUE(voice.has_value());
  EXPECT_EQ(voice->modelID, "spectral");
  const auto used = await<Done, UserVoiceFailure>(
      [&](auto done) { return client_->useUserVoice(UserVoiceChoice{speakerModel(), *voice}, done); });
  ASSERT_EQ(used.raw, Reply{});

  // Their fourth sentences, which the enrolment never heard.
  const SpeakerRequest notDiarized{platform::UUID::random(), "mic", false};
  for (const auto& [speaker, isUser] : {std::pair{kUser, true}, std::pair{kOther, false}}) {
    const auto result = transcribe(sentences_[speaker][3], notDiarized);
    // The flags run parallel to the texts, one optional flag for each text.
    ASSERT_EQ(result.isUser.size(), result.texts.size()) << speaker;
    std::size_t told = 0;
    for (const auto& flag : result.isUser) {
      // An empty flag is a text without a verdict. It counts neither way, so the check on `told`
      // below is needed to keep a result without verdicts from passing.
      if (!flag) continue;
      ++told;
      EXPECT_EQ(*flag, isUser) << speaker;
    }
    EXPECT_GT(told, 0u) << speaker;
  }

  // A diarized request leaves the user check out.
  EXPECT_TRUE(transcribe(sentences_[kUser][3], SpeakerRequest{platform::UUID::random(), "mic", true}).isUser.empty());
}

TEST_F(SpeakerRoadsTest, ARememberedVoiceMatchesItsSpeakerAndTheStreamsVoicesAreHandedOver) {
  chooseDiarization();
  const auto voice = enrol(kUser);
  ASSERT_TRUE(voice.has_value());
  const RememberedVoicesChoice remembered{speakerModel(), {RememberedVoice{"voice-m3", voice->vector}}};
  const auto used = await<Done, UserVoiceFailure>([&](auto done) { return client_->useRememberedVoices(remembered, done); });
  ASSERT_EQ(used.raw, Reply{});

  // Pooled over both segments: speaker 0 matched in each gives {0}, while a number that changed
  // between them, or a match for the other voice, would add a second entry.
  std::set<std::int64_t> matched;
  for (const auto& result : transcribeTalk("talk")) {
    for (const auto& match : result.voiceMatches) {
      EXPECT_EQ(match.voiceID, "voice-m3");
      matched.insert(match.speaker);
    }
  }
  // The user's voice is one speaker of the stream; the other voice matches nothing.
  EXPECT_EQ(matched.size(), 1u);

  const auto taken =
      await<ConversationVoices, NoFailure>([&](auto done) { return client_->takeConversationVoices("talk", done); });
  ASSERT_TRUE(taken.decoded.has_value()) << ::testing::PrintToString(taken.raw);
  EXPECT_EQ(taken.decoded->modelID, "spectral");
  EXPECT_FALSE(taken.decoded->speakers.empty());
  // Handed over once: the stream's collection is gone.
  const auto again =
      await<ConversationVoices, NoFailure>([&](auto done) { return client_->takeConversationVoices("talk", done); });
  ASSERT_TRUE(again.raw && again.raw->data);
  // Compares the raw bytes, so the wire form of an empty collection is pinned too: a second take
  // succeeds with empty data instead of failing.
  EXPECT_EQ(*again.raw->data, R"({"modelID":"","speakers":[]})");
}

}  // namespace
}  // namespace nuvaro::worker
