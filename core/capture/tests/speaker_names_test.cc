#include "core/capture/speaker_names.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace nuvaro::core {
namespace {

// A line of the transcript; without a key, the role decides the speaker.
Segment line(std::string id, std::string text, std::optional<std::string> key,
             SpeakerRole role = SpeakerRole::remote) {
  Segment s;
  s.id = std::move(id);
  s.text = std::move(text);
  s.speakerID = std::move(key);
  s.speakerRole = role;
  return s;
}

Segment mine(std::string id, std::string text) { return line(std::move(id), std::move(text), std::nullopt, SpeakerRole::user); }

TEST(SpeakerNameSourceTest, RawTextsAndJson) {
  EXPECT_EQ(rawValue(SpeakerNameSource::introduction), "introduction");
  EXPECT_EQ(SpeakerName::sourceFromRawValue("reference"), SpeakerNameSource::reference);
  EXPECT_FALSE(SpeakerName::sourceFromRawValue("Reference"));
  EXPECT_FALSE(SpeakerName::sourceFromRawValue("user"));
  EXPECT_EQ(toJson(SpeakerNameSource::reference), nlohmann::json("reference"));
  EXPECT_EQ(SpeakerName::sourceFromJson(nlohmann::json("introduction")), SpeakerNameSource::introduction);
  EXPECT_EQ(SpeakerName::sourceFromJson(nlohmann::json("voice"), "source").error().kind,
            platform::JsonErrorKind::unknownValue);
  EXPECT_EQ(SpeakerName::sourceFromJson(nlohmann::json(1)).error().kind, platform::JsonErrorKind::wrongType);
}

TEST(SpeakerNameTest, Cleaning) {
  const struct {
    std::string_view name;
    std::string_view cleaned;
  } cases[] = {
      {" 田中さん ", "田中"},
      {"\u3000田中さん\r\n", "田中"},
      {"田中様", "田中"},
      {"田中さん様", "田中さん"},
      {"田中様様", "田中様"},
      {"さん様", "さん"},
      {"さん", "さん"},
      {"様", "様"},
      {"田中 さん", "田中 "},  // not trimmed again
      {"田中さん\u3099", "田中さん\u3099"},  // the last character is ん with a mark, not ん
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(SpeakerName::cleaned(c.name), c.cleaned) << c.name;
}

TEST(SpeakerNameTest, Plausibility) {
  const struct {
    std::string_view name;
    bool plausible;
  } cases[] = {
      {"田中", true},          {"タナカ", true},        {"ルー", true},
      {"田中田中田中田中田中", true},                    // 10 characters
      {"田中田中田中田中田中田", false},                 // 11
      {"たなか", false},       {"John", false},         {"", false},
      {"田中の", false},       {"田中、", false},       {"田中 太郎", false},
      {"田中\u3000太郎", false},                         // ideographic space
      {"了解", false},         {"自分", false},         {"問題", false},
      {"了解さん", true},      // only the exact words are refused
      {"Mr田中", true},
      {"\uF900", true},  // a compatibility ideograph, canonically U+8C48
  };
  for (const auto& c : cases) EXPECT_EQ(SpeakerName::isPlausible(c.name), c.plausible) << c.name;
}

TEST(SpeakerNameTest, FormOfAddress) {
  const struct {
    std::string_view line;
    bool addressed;
  } cases[] = {
      {"田中さん、どう思いますか", true},
      {"はい、田中さん？", true},
      {"田中さん?", true},
      {"田中さんってどなたですか", true},
      {"田中さんは、はい、田中さん、", true},  // the second occurrence counts
      {"今日は田中さん", false},               // nothing follows
      {"えっと田中さん、どう思いますか", false},
      {"田中さんです", false},
      {"はい、田中さん\u3099、", false},  // the needle would end inside a character
      {"山田中さん、", false},
  };
  for (const auto& c : cases) EXPECT_EQ(SpeakerName::isAddressed("田中", c.line), c.addressed) << c.line;
}

class SpeakerNameEvidenceTest : public ::testing::Test {
 protected:
  std::vector<Segment> conversation{
      line("s1", "よろしくお願いします", "remote-1"),
      mine("s2", "始めましょう"),
      mine("s3", "田中さん、どう思いますか"),
      line("s4", "はい、いいと思います", "remote-1"),
      line("s5", "山田と申します", "remote-2"),
  };
};

TEST_F(SpeakerNameEvidenceTest, ReferenceNeedsTheAnswerOfTheNamedSpeaker) {
  EXPECT_EQ(SpeakerName::source("田中", "remote-1", 3, conversation), SpeakerNameSource::reference);
  EXPECT_FALSE(SpeakerName::source("田中", "remote-2", 3, conversation));  // line 4 is not remote-2's

  auto lastLine = conversation;
  lastLine.resize(3);
  EXPECT_FALSE(SpeakerName::source("田中", "remote-1", 3, lastLine));

  auto notAddressed = conversation;
  notAddressed[2].text = "えっと田中さん、どう思いますか";
  EXPECT_FALSE(SpeakerName::source("田中", "remote-1", 3, notAddressed));
}

TEST_F(SpeakerNameEvidenceTest, IntroductionOnTheSpeakersOwnLine) {
  EXPECT_EQ(SpeakerName::source("山田", "remote-2", 5, conversation), SpeakerNameSource::introduction);
  EXPECT_FALSE(SpeakerName::source("山田", "remote-1", 5, conversation));  // not remote-1's line, and no answer
  // The name and its ending need only occur somewhere in the line.
  EXPECT_EQ(SpeakerName::source("田", "remote-2", 5, conversation), SpeakerNameSource::introduction);
  EXPECT_FALSE(SpeakerName::source("山", "remote-2", 5, conversation));

  // Said by the user, it is no introduction for remote-1; as a reference it
  // fails too ("田中です" addresses nobody).
  std::vector<Segment> wrongSpeaker{mine("s1", "田中です"), line("s2", "はい", "remote-1")};
  EXPECT_FALSE(SpeakerName::source("田中", "remote-1", 1, wrongSpeaker));
  // The user's own voice is never named.
  EXPECT_FALSE(SpeakerName::source("田中", "self", 1, wrongSpeaker));

  // A key given by the role alone: a line without a key by the role remote.
  std::vector<Segment> byRole{line("s1", "佐藤でございます", std::nullopt, SpeakerRole::unknown)};
  EXPECT_EQ(SpeakerName::source("佐藤", "remote", 1, byRole), SpeakerNameSource::introduction);
}

TEST(SpeakerNameSourceRule, OnlyTheSpeakersFirstFiveLinesIntroduce) {
  std::vector<Segment> lines;
  for (int i = 1; i <= 6; ++i) {
    lines.push_back(line("r" + std::to_string(i), "田中です", "remote-1"));
    lines.push_back(mine("u" + std::to_string(i), "はい"));
  }
  EXPECT_EQ(SpeakerName::source("田中", "remote-1", 9, lines), SpeakerNameSource::introduction);  // fifth line
  EXPECT_FALSE(SpeakerName::source("田中", "remote-1", 11, lines));                              // sixth line
}

TEST_F(SpeakerNameEvidenceTest, LinesOutsideTheTranscript) {
  for (std::int64_t number : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{6},
                              std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}) {
    EXPECT_FALSE(SpeakerName::source("山田", "remote-2", number, conversation)) << number;
  }
  EXPECT_FALSE(SpeakerName::source("山田", "remote-2", 1, {}));
}

TEST_F(SpeakerNameEvidenceTest, ResolveAcceptsInLineOrderOneNamePerSpeaker) {
  const std::vector<SpeakerNameDraft> drafts{
      {"remote-2", " 山田さん", 5},   // accepted second (line 5)
      {"remote-1", "田中さん", 3},    // accepted first (line 3)
      {"remote-1", "田中", 0},        // out of range
      {"self", "田中", 3},            // the user
      {"remote-2", "山田", 5},        // same key (and name) again
      {"remote-1", "ごめん", 3},      // not plausible
  };
  std::int64_t dropped = 2;  // the counter only grows
  const auto accepted = SpeakerName::resolve(drafts, conversation, dropped);
  const std::vector<AcceptedSpeakerName> expected{
      {"remote-1", "田中", SpeakerNameSource::reference, "s3"},
      {"remote-2", "山田", SpeakerNameSource::introduction, "s5"},
  };
  EXPECT_EQ(accepted, expected);
  EXPECT_EQ(dropped, 6);

  std::int64_t untouched = 0;
  EXPECT_TRUE(SpeakerName::resolve({}, conversation, untouched).empty());
  EXPECT_EQ(untouched, 0);
}

TEST(SpeakerNameResolve, EarlierLineWinsForAKeyAndForAName) {
  std::vector<Segment> lines;
  for (int i = 1; i <= 9; ++i) lines.push_back(line("s" + std::to_string(i), "はい", "remote-" + std::to_string(i)));
  lines[3].text = "ガイです";         // line 4, remote-4
  lines[8] = line("s9", "鈴木です", "remote-4");  // line 9, remote-4 again
  lines[6].text = "カ\u3099イです";   // line 7, remote-7: the same name, decomposed

  const std::vector<SpeakerNameDraft> drafts{
      {"remote-4", "鈴木", 9},
      {"remote-7", "カ\u3099イ", 7},
      {"remote-4", "ガイ", 4},
  };
  std::int64_t dropped = 0;
  const auto accepted = SpeakerName::resolve(drafts, lines, dropped);
  ASSERT_EQ(accepted.size(), 1u);
  EXPECT_EQ(accepted[0], (AcceptedSpeakerName{"remote-4", "ガイ", SpeakerNameSource::introduction, "s4"}));
  EXPECT_EQ(dropped, 2);
}

TEST(SpeakerNameRecords, EqualityIsCanonical) {
  EXPECT_EQ((SpeakerNameDraft{"remote-1", "ガイ", 2}), (SpeakerNameDraft{"remote-1", "カ\u3099イ", 2}));
  EXPECT_NE((SpeakerNameDraft{"remote-1", "ガイ", 2}), (SpeakerNameDraft{"remote-1", "ガイ", 3}));
  EXPECT_NE((AcceptedSpeakerName{"remote-1", "ガイ", SpeakerNameSource::introduction, "s1"}),
            (AcceptedSpeakerName{"remote-1", "ガイ", SpeakerNameSource::reference, "s1"}));
}

}  // namespace
}  // namespace nuvaro::core
