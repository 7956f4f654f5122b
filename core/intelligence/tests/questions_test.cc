/*
 * Checks how user questions are built and how question records compare. UserRequest::make and
 * makeLive trim the question and return nothing if it is blank; makeLive also needs at least one
 * utterance. Requests and evidence count canonically equivalent spellings as equal, but an absent
 * field differs from an empty one.
 */
#include "core/intelligence/questions.h"

#include <string>

#include <gtest/gtest.h>

namespace nuvaro::core {
namespace {

std::string repeated(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(UserRequestTest, QuestionsAreTrimmedAndLimitedInCharacters) {
  EXPECT_FALSE(UserRequest::make(" \n\t\u3000", RetrievalScope::all()));
  // Trimming comes before counting: this input is 2004 characters long and passes with the 2000
  // that remain.
  const auto exact = UserRequest::make("\n " + repeated("a", 2000) + " \n", RetrievalScope::session("S"));
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->question, repeated("a", 2000));
  EXPECT_EQ(exact->scope, RetrievalScope::session("S"));
  EXPECT_TRUE(exact->live.empty());
  EXPECT_EQ(exact->liveSpan, LiveSpan::recent);
  EXPECT_FALSE(UserRequest::make(repeated("a", 2001), RetrievalScope::all()));
  // 2000 characters of several code units each.
  EXPECT_TRUE(UserRequest::make(repeated("👨‍👩‍👧", 2000), RetrievalScope::all()));
  EXPECT_FALSE(UserRequest::make(repeated("👨‍👩‍👧", 2001), RetrievalScope::all()));
}

TEST(UserRequestTest, LiveQuestionsNeedUtterances) {
  EXPECT_FALSE(UserRequest::makeLive("今の話は？", {}, LiveSpan::whole));
  LiveUtterance line;
  line.segmentID = "g1";
  line.sessionID = "S";
  line.speakerName = "相手";
  line.text = "来週までに";
  const auto request = UserRequest::makeLive(" 今の話は？ ", {line}, LiveSpan::whole);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->question, "今の話は？");
  // makeLive takes no scope, and the request it builds covers all sessions.
  EXPECT_EQ(request->scope, RetrievalScope::all());
  EXPECT_EQ(request->live.size(), 1u);
  EXPECT_EQ(request->liveSpan, LiveSpan::whole);
  // Having utterances does not make up for a blank question; both conditions must hold.
  EXPECT_FALSE(UserRequest::makeLive(" \n", {line}, LiveSpan::whole));
}

TEST(QuestionRecordsTest, EqualityComparesTextsCanonically) {
  const auto decomposed = UserRequest::make("カ\u3099ス代は？", RetrievalScope::all());
  ASSERT_TRUE(decomposed);
  EXPECT_EQ(decomposed, UserRequest::make("ガス代は？", RetrievalScope::all()));
  EXPECT_NE(decomposed, UserRequest::make("ガス代は？", RetrievalScope::session("S")));

  const Evidence line{1, "g1", "S", 10, "相手A", std::nullopt, "Zoom", "ガス"};
  Evidence same = line;
  same.text = "カ\u3099ス";
  EXPECT_EQ(line, same);
  Evidence untitled = line;
  // No title and an empty title are different values, so code that fills in "" for a missing title
  // changes equality.
  untitled.sessionTitle = "";
  EXPECT_NE(line, untitled);

  const NoteEvidence passage{2, "C1", "N1", std::nullopt, std::nullopt, std::nullopt, "メモ", "ガス"};
  NoteEvidence owned = passage;
  owned.sessionID = "S";
  EXPECT_NE(passage, owned);
  NoteEvidence renumbered = passage;
  // The number is part of equality, so the same passage listed under another number is not equal.
  renumbered.number = 3;
  EXPECT_NE(passage, renumbered);
}

}  // namespace
}  // namespace nuvaro::core
