/*
 * Builds 20 s of two synthetic voices talking in turn, feeds it to the loaded engine as two 10 s
 * segments of one stream, and measures whether each voice keeps one speaker number throughout. The
 * conversation carries its own truth: the start, end and voice of each sentence. The test steps
 * through the returned turns, looks up who was speaking, and adds up seconds per voice and
 * speaker. It is skipped when the speech cannot be made.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "worker/engines/diarization/engine/sortformer_diarization_engine.h"
#include "worker/engines/diarization/engine/tests/log_capture.h"
#include "worker/engines/speech/testing/test_audio.h"

namespace nuvaro::worker {
namespace {

// Two espeak-ng voices taking turns, sentence by sentence, for 20 s.
struct Conversation {
  std::vector<float> samples;
  // Runs parallel to `ends`: the same index in both is the same sentence, and the pause after it
  // belongs to neither.
  std::vector<std::pair<double, int>> starts;  // (second, voice) at each sentence start
  std::vector<double> ends;                    // each sentence's end
  int voiceAt(double second) const {
    for (std::size_t i = 0; i < starts.size(); ++i) {
      if (second >= starts[i].first && second < ends[i]) return starts[i].second;
    }
    // Inside a pause, or after the last sentence.
    return -1;
  }
  // The distance from `second` to the nearest change of voice.
  double distanceToChange(double second) const {
    double best = 1e9;
    for (std::size_t i = 1; i < starts.size(); ++i) {
      if (starts[i].second == starts[i - 1].second) continue;
      // A change is the whole pause between two voices, so both its edges count: with an end at
      // 2.0 and a start at 2.3, second 2.4 is 0.1 away.
      best = std::min({best, std::abs(second - ends[i - 1]), std::abs(second - starts[i].first)});
    }
    return best;
  }
};

std::optional<Conversation> conversation(const char* first, const char* second) {
  static const char* const sentences[] = {
      "my grandmother kept bees behind the old stone barn",   "the train to the coast leaves early every morning",
      "please bring the blue folder to the meeting",           "we painted the kitchen a pale shade of yellow",
      "the river was higher than anyone could remember",       "there is a small bakery on the corner of our street",
      "he forgot his umbrella again on the bus",               "the children built a fort out of cardboard boxes",
      "a quiet evening at home sounds perfect to me",          "the library closes at nine on weekdays",
  };
  Conversation made;
  const std::vector<float> pause(4800, 0.0f);  // 0.3 s
  // Runs until at least 20 s are filled; the resize below cuts the overshoot, so the last end may
  // lie beyond the samples.
  for (int i = 0; made.samples.size() < 20 * 16000; ++i) {
    const int voice = i % 2;
    // Ten sentences and two voices: each voice keeps to its own five sentences, however long the
    // loop runs.
    auto spoken = testing::spokenSentence(sentences[i % 10], voice == 0 ? first : second);
    if (!spoken) return std::nullopt;
    made.starts.emplace_back(made.samples.size() / 16000.0, voice);
    made.samples.insert(made.samples.end(), spoken->begin(), spoken->end());
    made.ends.push_back(made.samples.size() / 16000.0);
    made.samples.insert(made.samples.end(), pause.begin(), pause.end());
  }
  made.samples.resize(20 * 16000);
  return made;
}

TEST(RealAudioDiarization, TellsTwoAlternatingVoicesApartAcrossSegments) {
  const auto talk = conversation("en-us+m3", "en-us+f3");
  if (!talk) GTEST_SKIP() << "espeak-ng and sox are needed";
  testing::LogCapture log;
  auto engine = SortformerDiarizationEngine::load(NUVARO_DIARIZATION_MODELS, log.logger());
  ASSERT_TRUE(engine);
  std::map<int, std::map<std::int64_t, double>> spoken;  // voice -> speaker -> seconds
  std::string memory;
  double misplaced = 0;
  double covered = 0;
  for (int part = 0; part < 2; ++part) {
    const std::span<const float> segment(talk->samples.data() + part * 160000, 160000);
    // The same stream and a start only 10 s later, so the second segment continues the memory of
    // the first.
    const auto turns = (*engine)->turns(segment, SpeakerRequest{platform::UUID::random(), "talk", true}, 1000 + part * 10);
    ASSERT_FALSE(turns.empty());
    if (part == 0) memory = turns[0].memoryID;
    for (const SpeakerTurn& turn : turns) {
      EXPECT_EQ(turn.memoryID, memory);
      for (double t = turn.startOffset; t < turn.endOffset; t += 0.01) {
        // Offsets count from the start of the segment: 2.5 in the second part is second 12.5 of
        // the conversation.
        const double second = part * 10 + t;
        const int voice = talk->voiceAt(second);
        // Pauses have no right answer, and within half a second of a change the boundary may
        // fairly be off, so neither is scored.
        if (voice < 0 || talk->distanceToChange(second) < 0.5) continue;
        spoken[voice][turn.speaker] += 0.01;
        covered += 0.01;
      }
    }
  }
  // Each voice is mostly one speaker number, and the two numbers differ.
  std::map<int, std::int64_t> speakerOf;
  for (auto& [voice, speakers] : spoken) {
    double most = 0;
    for (auto [speaker, seconds] : speakers) {
      // The speaker with the most seconds stands for the voice; on a tie the lower number stays,
      // as the map is ordered.
      if (seconds > most) {
        most = seconds;
        speakerOf[voice] = speaker;
      }
    }
    for (auto [speaker, seconds] : speakers) {
      if (speaker != speakerOf[voice]) misplaced += seconds;
    }
  }
  ASSERT_EQ(speakerOf.size(), 2u);
  EXPECT_NE(speakerOf[0], speakerOf[1]);
  // Without enough scored audio the share below would prove little.
  EXPECT_GT(covered, 10.0);
  // Away from the changes of voice, every turn names the right speaker.
  EXPECT_LT(misplaced, 0.05 * covered) << misplaced << " of " << covered << " s";
  // No line means that the memory was not forgotten between the segments.
  EXPECT_TRUE(log.messages().empty());
}

}  // namespace
}  // namespace nuvaro::worker
