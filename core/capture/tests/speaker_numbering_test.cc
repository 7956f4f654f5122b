/*
 * Checks how diarized speakers get stable numbers, which turn a time span belongs to, and when
 * microphone text is an echo of system audio. The numbering hands out the next number for an
 * unseen pair of source and index and remembers it. The echo check reduces texts to comparable
 * units, joins the system segments near the microphone segment and measures how much of the
 * microphone text is found in them. Unusable input such as NaN times, empty text or no turns gives
 * no match.
 */
#include "core/capture/speaker_numbering.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace nuvaro::core {
namespace {

TEST(SpeakerNumberingTest, NumbersInFirstSeenOrder) {
  SpeakerNumbering numbering;
  EXPECT_EQ(numbering.number("m1", 0), 1);
  EXPECT_EQ(numbering.number("m1", 1), 2);
  EXPECT_EQ(numbering.number("m1", 0), 1);
  EXPECT_EQ(numbering.number("m2", 0), 3);  // the same index under another source is another speaker
  EXPECT_EQ(numbering.last, 3);
  // Source and index are joined with "#" into one map key, which is what keeps index 0 of m1 apart
  // from index 0 of m2.
  EXPECT_EQ(numbering.numbers.at("m1#1"), 2);
  SpeakerNumbering copy = numbering;
  // Copies number independently: both hand out 4 for the same new speaker, and neither sees the
  // other's entry.
  EXPECT_EQ(copy.number("m3", -1), 4);
  EXPECT_EQ(numbering.number("m3", -1), 4);
  EXPECT_EQ(numbering.numbers.count("m3#-1"), 1u);
}

TEST(SpeakerNumberingTest, BestOverlappingTurn) {
  // The score is the overlap divided by the span's length. For 3.5 to 5, the first turn covers 0.5
  // of 1.5 s and the second all of it, so index 1 wins with 1.0.
  const std::vector<TurnSpan> two{{0, 4}, {3, 10}};
  // Without any overlap, the last turn that ended before the span is taken with score 0. The span
  // 2.5 to 2.5 has no length to overlap with, so it gets the turn that ended at 1.
  const std::vector<TurnSpan> apart{{0, 1}, {2, 3}};
  const std::vector<TurnSpan> equal{{0, 2}, {1, 3}};
  const struct {
    const char* name;
    std::vector<TurnSpan> turns;
    double start, end;
    std::optional<OverlappingTurn> best;
  } cases[] = {
      {"the larger overlap wins", two, 3.5, 5, OverlappingTurn{1, 1.0}},
      {"0.5 against 1.0", two, 3.5, 4.5, OverlappingTurn{1, 1.0}},
      {"part of the span", two, 9, 11, OverlappingTurn{1, 0.5}},
      {"equal overlaps: the first wins", equal, 1, 2, OverlappingTurn{0, 1.0}},
      {"no overlap: the last turn ending before", apart, 5, 6, OverlappingTurn{1, 0}},
      {"no overlap, between the turns", apart, 1.5, 1.8, OverlappingTurn{0, 0}},
      {"before all turns", apart, -1, -0.5, std::nullopt},
      {"a zero-length span inside a turn falls back", apart, 2.5, 2.5, OverlappingTurn{0, 0}},
      {"a NaN span overlaps nothing", apart, std::nan(""), 2.5, std::nullopt},
      {"no turns", {}, 0, 1, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(bestOverlappingTurn(c.turns, c.start, c.end), c.best) << c.name;
}

TEST(EchoTest, ComparableUnits) {
  // Full-width letters fold to their ASCII forms, and punctuation and white space disappear. Case
  // is kept, so abc and ABC stay different.
  EXPECT_EQ(comparableUnits("ＡＢＣ，ｄｅｆ　ｇｈｉ"), comparableUnits("ABCdefghi"));
  EXPECT_EQ(comparableUnits("ABCdefghi"), U"ABCdefghi");
  EXPECT_NE(comparableUnits("abcdefghi"), comparableUnits("ABCdefghi"));
  // Eight characters minus two punctuation marks leave 6 units, too few for the echo check further
  // down.
  EXPECT_EQ(comparableUnits("はい、そうです。").size(), 6u);
  EXPECT_EQ(comparableUnits("♪ a+b=c\t!"), U"abc\t");  // TAB is a control, not white space here
}

TEST(EchoTest, SimilarityFindsTheMicTextInsideTheSystemText) {
  const std::u32string mic = U"abcdefghij";
  // Text around the match costs nothing: similarity is 1 minus the share of microphone units left
  // unmatched, so 3 changed of 10 give 0.7.
  const std::u32string around = U"xxxxxxxxxxxxxxxxxx";
  const struct {
    std::u32string system;
    double similarity;
  } cases[] = {
      {around + U"abcdefghij" + around, 1.0},
      {around + U"abcXefYhiZ" + around, 0.7},  // 3 units changed
      {U"abcdefghij", 1.0},
      {U"", 0.0},
  };
  // A value exactly at the threshold is still returned in full. Below it, callers may rely on the
  // result being smaller, not on its exact size.
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(echoSimilarity(mic, c.system, 0.7), c.similarity);
  // With 4 changed the walk stops below the threshold.
  EXPECT_LT(echoSimilarity(mic, around + U"aXcdYfgZiW" + around, 0.7), 0.7);
  // An empty microphone text scores 0 and not 1, although nothing in it is unmatched.
  EXPECT_DOUBLE_EQ(echoSimilarity(U"", U"abc", 0.7), 0.0);
  // Without a threshold the full value comes back: 6 of 10 units unmatched.
  EXPECT_DOUBLE_EQ(echoSimilarity(mic, U"abcd", 0.0), 0.4);
}

Segment heard(std::string id, AudioSource source, platform::Date startedAt, platform::Date endedAt, std::string text) {
  return {std::move(id), startedAt, endedAt, source, SpeakerRole::unknown, std::move(text), std::nullopt,
          std::nullopt, std::nullopt, std::nullopt, std::nullopt};
}

TEST(EchoTest, MicrophoneSegmentsRepeatingSystemAudio) {
  const std::string line = "今日の会議は三時から始まります";
  const Segment mic = heard("mic", AudioSource::mic, 100, 104, line);
  // Reduces to the 16 units a to p, spread over three system segments below. Joined by start and
  // then id (z, a, b) they match in full; with the texts swapped, 8 of 16 units match, and 0.5 is
  // under the threshold.
  const Segment halves = heard("mic", AudioSource::mic, 100, 104, "abcd efgh, ijkl mnop.");
  const struct Case {
    const char* name;
    Segment segment;
    // System segments count when they lie close enough in time: an end at 98.5 is near enough to a
    // start at 100, one at 97.5 is not.
    std::vector<Segment> others;
    bool echo;
  } cases[] = {
      {"system audio ended 1.5 s before", mic, {heard("s", AudioSource::system, 90, 98.5, line)}, true},
      {"system audio ended 2.5 s before", mic, {heard("s", AudioSource::system, 90, 97.5, line)}, false},
      {"system audio starting 2 s after the end is outside", mic, {heard("s", AudioSource::system, 106, 110, line)},
       false},
      {"a system segment is never an echo", heard("sys", AudioSource::system, 100, 104, line),
       {heard("s", AudioSource::system, 100, 104, line)}, false},
      {"fewer than 8 units", heard("m", AudioSource::mic, 100, 104, "はい、そうです。"),
       {heard("s", AudioSource::system, 100, 104, "はい、そうです。")}, false},
      {"microphone audio does not count", mic, {heard("m2", AudioSource::mic, 100, 104, line)}, false},
      {"the list may hold the segment itself", mic, {mic}, false},
      {"candidates join in start order, then id order", halves,
       {heard("b", AudioSource::system, 101, 102, "ijklmnop"), heard("z", AudioSource::system, 99, 100, "abcd"),
        heard("a", AudioSource::system, 101, 102, "efgh")},
       true},
      {"in another order they do not match", halves,
       {heard("b", AudioSource::system, 101, 102, "efgh"), heard("z", AudioSource::system, 99, 100, "ijklmnop"),
        heard("a", AudioSource::system, 101, 102, "abcd")},
       false},
      {"3 of 10 units changed inside longer system text", heard("m", AudioSource::mic, 100, 104, "abcdefghij"),
       {heard("s", AudioSource::system, 99, 105, "zzzz abcXefYhiZ zzzz")}, true},
      {"4 of 10 units changed", heard("m", AudioSource::mic, 100, 104, "abcdefghij"),
       {heard("s", AudioSource::system, 99, 105, "zzzz aXcdYfgZiW zzzz")}, false},
      {"a NaN system segment is never a candidate", mic, {heard("s", AudioSource::system, std::nan(""), 101, line)},
       false},
  };
  // With 3 of 10 units changed the similarity is 0.7 and still an echo; with 4 it is at most 0.6
  // and the segment is kept apart.
  for (const Case& c : cases) EXPECT_EQ(isEchoOfSystemAudio(c.segment, c.others), c.echo) << c.name;
}

}  // namespace
}  // namespace nuvaro::core
