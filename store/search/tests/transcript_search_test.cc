/*
 * Runs segment searches and counts against a real store and compares the ids found, in order.
 * Plain searches come newest first and are paged by a position; relevance searches are ordered by
 * bm25 and ignore that position. The fixture's search helper repeats each query through kept
 * trigram runs and expects the same ids, so most tests check both ways of finding short words.
 * Some tests also call relevanceRanking directly, which orders rows from their counts alone or
 * declines when it cannot decide.
 */
#include "store/search/transcript_search.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "store/search/relevance_page.h"
#include "store/search/tests/search_fixtures.h"

namespace nuvaro::store::testing {
namespace {

// The order is kept, so comparing the ids also checks the ranking.
std::vector<std::string> idsOf(const Found<FoundSegment>& found) {
  std::vector<std::string> ids;
  for (const auto& hit : found.items) ids.push_back(hit.segment.id);
  return ids;
}

class TranscriptSearchTest : public SearchTest {
 protected:
  // A limit of zero is taken as unset and becomes 100. A test of the zero limit itself must
  // therefore call searchSegments directly.
  std::vector<std::string> search(SegmentMatch match, const core::RetrievalScope& scope = core::RetrievalScope::all()) {
    if (match.limit == 0) match.limit = 100;
    auto found = idsOf(valueOf(searchSegments(openReader(), match, scope)));
    // Through runs of three characters, a two-character word finds the same.
    KeptSegmentTrigrams trigrams(0);  // no segment read before the runs are kept
    // The trigrams object is new for each search, so nothing is carried over from an earlier one.
    EXPECT_EQ(idsOf(valueOf(searchSegments(openReader(), match, scope, &trigrams))), found);
    return found;
  }
  // A count comes back as a single item even when nothing matches. The fallback of -1 cannot equal
  // a real count, so a missing item also fails the caller's comparison.
  SegmentCounts count(const SegmentMatch& match, const core::RetrievalScope& scope = core::RetrievalScope::all()) {
    auto counts = valueOf(countSegments(openReader(), match, scope));
    EXPECT_EQ(counts.items.size(), 1u);
    return counts.items.empty() ? SegmentCounts{-1, -1} : counts.items.front();
  }
};

// Seven hits in pages of three come as 3, 3, 1 and then an empty page. All start times are equal,
// so a position that compared only the time would lose or repeat rows at each page boundary.
TEST_F(TranscriptSearchTest, PagesNewestFirstWithoutRepeatingOrSkipping) {
  addSession({.id = "S1", .startedAt = 1000});
  addSession({.id = "S2", .startedAt = 1000});
  std::vector<std::string> expected;
  for (int i = 0; i < 7; ++i) {
    std::string id = "g" + std::to_string(i);
    // Equal start times across both sessions; the pages follow the sequence numbers.
    addSegment({.id = id, .sessionID = i % 2 ? "S1" : "S2", .startedAt = 5000, .text = "the meeting was ok"});
    // Inserting at the front gives the expected order, g6 down to g0.
    expected.insert(expected.begin(), id);
  }
  addSegment({.id = "other", .sessionID = "S1", .startedAt = 5000, .text = "nothing here"});
  addSegment({.id = "loose", .startedAt = 5000, .text = "meeting without a session"});

  // "meeting" can use the full-text index, "me" is too short for it, and the last case mixes both
  // kinds of term.
  for (const auto& terms : std::vector<std::vector<std::string>>{{"meeting"}, {"me"}, {"ok", "eet", "meeting"}}) {
    SCOPED_TRACE(terms.front());
    std::vector<std::string> seen;
    std::optional<Position> after;
    // The fixed number of pages ends the loop even if a position fails to advance.
    for (int page = 0; page < 4; ++page) {
      auto found = valueOf(
          searchSegments(openReader(), {.terms = terms, .after = after, .limit = 3}, core::RetrievalScope::all()));
      for (const auto& hit : found.items) {
        EXPECT_EQ(hit.position.time, 5000);
        seen.push_back(hit.segment.id);
      }
      if (found.items.empty()) break;
      // The position of the last hit is where the next page starts.
      after = found.items.back().position;
    }
    EXPECT_EQ(seen, expected);
  }
}

// Each failing row lacks exactly one term: the two-character one, the three-character one, or the
// last letter of the six-character one that serves as the phrase. The upper-case row shows that
// ASCII case is ignored on both paths, and being newer it comes first.
TEST_F(TranscriptSearchTest, TermsOfTwoThreeAndSixCharactersMustAllOccur) {
  addSession({.id = "S1", .startedAt = 1000});
  addSegment({.id = "all", .sessionID = "S1", .startedAt = 1, .text = "xy pqr abcdef"});
  addSegment({.id = "no-xy", .sessionID = "S1", .startedAt = 2, .text = "pqr abcdef"});
  addSegment({.id = "no-pqr", .sessionID = "S1", .startedAt = 3, .text = "xy abcdef"});
  addSegment({.id = "short-six", .sessionID = "S1", .startedAt = 4, .text = "xy pqr abcde"});
  addSegment({.id = "japanese", .sessionID = "S1", .startedAt = 5, .text = "来期の会議で予算案を決めた"});
  addSegment({.id = "case", .sessionID = "S1", .startedAt = 6, .text = "XY PQR ABCDEF"});
  EXPECT_EQ(search({.terms = {"xy", "pqr", "abcdef"}}), (std::vector<std::string>{"case", "all"}));
  EXPECT_EQ(search({.terms = {"会議", "予算案"}}), (std::vector<std::string>{"japanese"}));
  EXPECT_EQ(search({.terms = {"会議", "予算案"}, .byRelevance = true}), (std::vector<std::string>{"japanese"}));
  EXPECT_EQ(search({.terms = {"会議", "決め"}}), (std::vector<std::string>{"japanese"}));
}

// Short terms become LIKE patterns, where % and _ are wildcards; unescaped, "0%" would also find
// "100 x sure" and "_" would find every line. Terms of three or more characters go through the
// full-text phrase, where the double quote is the character that needs care.
TEST_F(TranscriptSearchTest, WildcardsQuotesAndBackslashesMatchLiterally) {
  addSession({.id = "S1", .startedAt = 1000});
  const std::vector<std::pair<std::string, std::string>> lines = {
      {"percent", "100% sure"},
      {"plain", "100 x sure"},
      {"underscore", "a_b c"},
      {"axb", "axb c"},
      {"backslash", "c:\\path"},
      {"slash", "c:/path"},
      {"quoted", "he said \"yes\" twice"},
      {"unquoted", "he said yes twice"},
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    addSegment(
        {.id = lines[i].first, .sessionID = "S1", .startedAt = static_cast<std::int64_t>(i), .text = lines[i].second});
  }
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"%", {"percent"}},      {"0%", {"percent"}},   {"0% s", {"percent"}},   {"_", {"underscore"}},
      {"a_b", {"underscore"}}, {"\\", {"backslash"}}, {":\\p", {"backslash"}}, {"\"yes\"", {"quoted"}},
      {"d \"y", {"quoted"}},   {"\"", {"quoted"}},
  };
  for (const auto& [term, expected] : cases) EXPECT_EQ(search({.terms = {term}}), expected) << term;
}

// "weak" is newer and leads in time order, while "best" has three occurrences in a short text and
// leads by relevance. Paging after time 1 would drop "weak", so getting both rows back shows that
// the position is not used.
TEST_F(TranscriptSearchTest, RelevanceOrderIgnoresThePosition) {
  addSession({.id = "S1", .startedAt = 1000});
  addSegment({.id = "best", .sessionID = "S1", .startedAt = 1, .text = "budget budget budget"});
  addSegment({.id = "weak",
              .sessionID = "S1",
              .startedAt = 2,
              .text = "we talked about many things like travel, food, weather and the budget at the very end"});
  EXPECT_EQ(search({.terms = {"budget"}}), (std::vector<std::string>{"weak", "best"}));
  EXPECT_EQ(search({.terms = {"budget"}, .byRelevance = true}), (std::vector<std::string>{"best", "weak"}));
  EXPECT_EQ(search({.terms = {"budget"}, .byRelevance = true, .after = Position{1, "1"}}),
            (std::vector<std::string>{"best", "weak"}));
}

// The relevance page is bm25's order, equal scores newest first: rows that
// tie on their counts, rows of several occurrences, long and short rows, a
// row without a session, and a filter.
TEST_F(TranscriptSearchTest, RelevancePagesFollowBm25WithTies) {
  addSession({.id = "S1", .startedAt = 1000});
  addSession({.id = "S2", .startedAt = 2000, .counterpart = "Acme"});
  for (int i = 0; i < 30; ++i) {
    // The counts repeat every 15 rows: every row ties with another.
    std::string text;
    // A row has one to three times "budget" and zero to four filler words. Row 7 has two of each,
    // and so does row 22, but row 7 has no session and must stay out although its text matches.
    for (int n = 0; n <= i % 3; ++n) text += "budget ";
    for (int n = 0; n < i % 5; ++n) text += "word ";
    addSegment({.id = "r" + std::to_string(i),
                .sessionID = i == 7 ? std::nullopt : std::optional<std::string>(i % 2 ? "S1" : "S2"),
                .startedAt = i,
                .text = text});
  }
  addSegment({.id = "other", .sessionID = "S1", .startedAt = 40, .text = "nothing to see"});
  // The reference order comes straight from SQLite. bm25 gives better matches lower values, hence
  // the ascending sort, and the higher row id goes first among equals. A null counterpart switches
  // the filter off, and the join with sessions drops the row that has none.
  const auto bm25Order = [&](std::optional<std::string> counterpart, std::int64_t limit) {
    auto ids = store_->read([&](platform::Connection& connection) {
      return connection
          .prepare("SELECT t.id FROM transcript_fts f JOIN transcript_segments t ON t.seq = f.rowid JOIN sessions s "
                   "ON s.id = t.session_id WHERE f.transcript_fts MATCH '\"budget\"' AND (?1 IS NULL OR "
                   "s.counterpart LIKE ?1) ORDER BY bm25(transcript_fts), f.rowid DESC LIMIT ?2",
                   counterpart, limit)
          ->fetchAll([](const platform::Statement& row) { return row.text(0); });
    });
    EXPECT_TRUE(ids.has_value());
    return ids.value_or(std::vector<std::string>{});
  };
  // Small limits can cut between two tied rows, such as r5 and r20, where the row id decides who
  // stays on the page. 100 is more than the 29 rows that can match.
  for (const std::int64_t limit : {1, 2, 7, 100}) {
    SCOPED_TRACE(limit);
    auto ids = search({.terms = {"budget"}, .byRelevance = true, .limit = limit});
    EXPECT_EQ(ids, bm25Order(std::nullopt, limit));
    EXPECT_EQ(std::ranges::count(ids, "r7"), 0);
    EXPECT_EQ(search({.terms = {"budget"}, .counterpart = "Acme", .byRelevance = true, .limit = limit}),
              bm25Order("%Acme%", limit));
  }
}

// Two rows whose counts differ but whose factors are the same (the table's
// rows average three tokens): bm25 itself ranks them.
TEST_F(TranscriptSearchTest, RelevanceOfCloseFactorsIsBm25s) {
  // In runs of three characters "aaa" is one token, "aaaab" is three with "aaa" twice, and the
  // seven x's are five, so the average is (1 + 3 + 5) / 3 = 3. With bm25's constants 1.2 and 0.75
  // the factors are 1 / (1 + 0.6) and 2 / (2 + 1.2), both 0.625.
  addSession({.id = "S1", .startedAt = 1000});
  addSegment({.id = "once", .sessionID = "S1", .startedAt = 1, .text = "aaa"});
  addSegment({.id = "twice", .sessionID = "S1", .startedAt = 2, .text = "aaaab"});
  addSegment({.id = "neither", .sessionID = "S1", .startedAt = 3, .text = "xxxxxxx"});
  // An empty optional means the counts cannot settle the order, which is not the same as an empty
  // page. Rounding could put either row first, so the test takes bm25's own answer as the expected
  // one.
  EXPECT_EQ(relevanceRanking({{1, 1, 1}, {2, 2, 3}}, 3.0, 2), std::nullopt);
  auto bm25 = store_->read([&](platform::Connection& connection) {
    return connection
        .prepare("SELECT t.id FROM transcript_fts f JOIN transcript_segments t ON t.seq = f.rowid WHERE "
                 "f.transcript_fts MATCH '\"aaa\"' ORDER BY bm25(transcript_fts), f.rowid DESC")
        ->fetchAll([](const platform::Statement& row) { return row.text(0); });
  });
  ASSERT_TRUE(bm25.has_value());
  EXPECT_EQ(search({.terms = {"aaa"}, .byRelevance = true}), *bm25);
}

// A candidate is a row id, its occurrences and its length in tokens; the average length and the
// page size follow.
TEST(RelevanceRankingTest, RanksOnTheFactorWhereCountsAreFarApart) {
  using Rows = std::vector<std::int64_t>;
  // Fewer occurrences, a longer row: lower; equal counts: the higher row id first.
  const std::vector<PhraseCandidate> rows{{10, 1, 40}, {11, 2, 10}, {12, 1, 10}, {13, 1, 10}, {14, 3, 10}};
  // At an average of 20 the factors are about 0.80 for row 14, 0.73 for row 11, 0.57 for rows 13
  // and 12, and 0.32 for row 10, which has one occurrence in 40 tokens.
  EXPECT_EQ(relevanceRanking(rows, 20.0, 10), (Rows{14, 11, 13, 12, 10}));
  EXPECT_EQ(relevanceRanking(rows, 20.0, 2), (Rows{14, 11}));
  // A page of zero rows is an empty list, not a refusal to rank.
  EXPECT_EQ(relevanceRanking(rows, 20.0, 0), Rows{});
  EXPECT_EQ(relevanceRanking({}, 20.0, 5), Rows{});
  // Close factors below the row after the page do not decide it.
  EXPECT_EQ(relevanceRanking({{1, 1, 1}, {2, 2, 3}, {3, 5, 3}}, 3.0, 1), (Rows{3}));
  // Row 3 leads with about 0.81 and the other two share 0.625. A page of two would have to choose
  // between them, so there is no ranking, while a page of one ends before the tie.
  EXPECT_EQ(relevanceRanking({{1, 1, 1}, {2, 2, 3}, {3, 5, 3}}, 3.0, 2), std::nullopt);
}

TEST_F(TranscriptSearchTest, BadPositionsAndLimitsGiveEmptyPages) {
  addSession({.id = "S1", .startedAt = 1000});
  auto seq = addLine({.id = "a", .sessionID = "S1", .startedAt = 1, .text = "meeting"});
  addSegment({.id = "b", .sessionID = "S1", .startedAt = 2, .text = "meeting"});
  // "S1" is no sequence number, so the page is empty even though "a" starts before time 2.
  EXPECT_EQ(search({.terms = {"meeting"}, .after = Position{2, "S1"}}), std::vector<std::string>{});
  // This is the position of "a" itself, and nothing is older.
  EXPECT_EQ(search({.terms = {"meeting"}, .after = Position{1, std::to_string(seq)}}), std::vector<std::string>{});
  // "b" was added right after "a", so seq + 1 is its number and "a" is what follows it.
  EXPECT_EQ(search({.terms = {"meeting"}, .after = Position{2, std::to_string(seq + 1)}}),
            (std::vector<std::string>{"a"}));
  for (std::int64_t limit : {0, -1}) {
    EXPECT_TRUE(
        valueOf(searchSegments(openReader(), {.terms = {"meeting"}, .limit = limit}, core::RetrievalScope::all()))
            .items.empty());
  }
}

// The pair is segments, then distinct sessions: "a" and "b" share S1 and "c" is in S2, which makes
// 3 and 2. "d" has no session and is not counted.
TEST_F(TranscriptSearchTest, CountsSegmentsAndSessions) {
  addSession({.id = "S1", .startedAt = 1000});
  addSession({.id = "S2", .startedAt = 2000});
  addSegment({.id = "a", .sessionID = "S1", .startedAt = 1, .text = "budget review"});
  addSegment({.id = "b", .sessionID = "S1", .startedAt = 2, .text = "budget again"});
  addSegment({.id = "c", .sessionID = "S2", .startedAt = 3, .text = "the budget"});
  addSegment({.id = "d", .startedAt = 4, .text = "budget without session"});
  EXPECT_EQ(count({.terms = {"budget"}}), (SegmentCounts{3, 2}));
  // The count covers every match, so neither the page limit nor the order changes it.
  EXPECT_EQ(count({.terms = {"budget"}, .byRelevance = true, .limit = 1}), (SegmentCounts{3, 2}));
  EXPECT_EQ(count({.terms = {"bu"}}), (SegmentCounts{3, 2}));
  EXPECT_EQ(count({.terms = {"nothing"}}), (SegmentCounts{0, 0}));
  EXPECT_EQ(count({.terms = {"budget"}}, core::RetrievalScope::session("S2")), (SegmentCounts{1, 1}));
}

TEST_F(TranscriptSearchTest, ScopeAndFilters) {
  // The stored name has white space around it, including an ideographic space, to show that the
  // scope compares trimmed names.
  addSession({.id = "S1", .startedAt = 1000, .appName = "Zoom", .counterpart = " 田中\u3000\t"});
  addSession({.id = "S2", .startedAt = 2000, .appName = "Slack", .counterpart = "田中商事"});
  addSession({.id = "S3", .startedAt = 3000, .counterpart = "鈴木"});
  addSegment({.id = "mine", .sessionID = "S1", .startedAt = 100, .role = "self", .text = "plan"});
  addSegment(
      {.id = "theirs", .sessionID = "S1", .startedAt = 200, .role = "remote", .text = "plan", .appName = "Browser"});
  addSegment({.id = "unknown", .sessionID = "S2", .startedAt = 300, .role = "unknown", .text = "plan"});
  addSegment(
      {.id = "suzuki", .sessionID = "S3", .startedAt = 400, .role = "remote", .text = "plan", .appName = "Zoom"});
  const auto all = core::RetrievalScope::all();
  using Ids = std::vector<std::string>;
  // A scope wants the whole name, so 田中商事 stays out. The counterpart filter two lines below
  // accepts a part of the name and lets it in.
  EXPECT_EQ(search({.terms = {"plan"}}, core::RetrievalScope::counterpart("\u3000田中 \n")), (Ids{"theirs", "mine"}));
  EXPECT_EQ(search({.terms = {"plan"}}, core::RetrievalScope::session("S2")), (Ids{"unknown"}));
  EXPECT_EQ(search({.terms = {"plan"}, .counterpart = "田中"}, all), (Ids{"unknown", "theirs", "mine"}));
  // The app name ignores case and may match either the segment or its session: "theirs" was
  // recorded under Browser but belongs to a Zoom session, and "suzuki" has Zoom only on the
  // segment.
  EXPECT_EQ(search({.terms = {"plan"}, .appName = "zoom"}, all), (Ids{"suzuki", "theirs", "mine"}));
  EXPECT_EQ(search({.terms = {"plan"}, .speaker = core::SpeakerRole::user}, all), (Ids{"mine"}));
  // Asking for unknown or for remote gives the same rows, namely all that are not the user's own.
  EXPECT_EQ(search({.terms = {"plan"}, .speaker = core::SpeakerRole::unknown}, all),
            (Ids{"suzuki", "unknown", "theirs"}));
  EXPECT_EQ(search({.terms = {"plan"}, .speaker = core::SpeakerRole::remote}, all),
            (Ids{"suzuki", "unknown", "theirs"}));
  EXPECT_EQ(search({.terms = {"plan"}, .sessionID = "S3"}, all), (Ids{"suzuki"}));
  // The interval includes its start and excludes its end.
  EXPECT_EQ(search({.terms = {"plan"}, .interval = intervalBetween(200, 400)}, all), (Ids{"unknown", "theirs"}));
  // No words at all: every segment that passes the filters.
  EXPECT_EQ(search({.sessionID = "S1"}, all), (Ids{"theirs", "mine"}));
}

TEST_F(TranscriptSearchTest, SpeakerNamesAndLabels) {
  addSession({.id = "S1", .startedAt = 1000});
  addSpeaker({.sessionID = "S1", .key = "remote-1", .autoName = "田中", .autoSource = "introduction"});
  // Segments of a merged speaker are found under the name of the speaker it was merged into, so
  // "merged" answers to 田中.
  addSpeaker({.sessionID = "S1", .key = "remote-3", .mergedInto = "remote-1"});
  // The name set by the user wins over the automatic one. The automatic name here looks like a
  // label on purpose: searching for 相手B must not find this speaker.
  addSpeaker({.sessionID = "S1",
              .key = "remote-4",
              .autoName = "相手Bさん",
              .autoSource = "reference",
              .userName = "佐藤",
              .isUserSet = 1});
  addSegment({.id = "tanaka", .sessionID = "S1", .startedAt = 1, .role = "remote", .speakerID = "remote-1"});
  addSegment({.id = "merged", .sessionID = "S1", .startedAt = 2, .role = "remote", .speakerID = "remote-3"});
  // remote-2 has no speaker row, so it is known only by the label made from its key, 相手B.
  addSegment({.id = "unnamed", .sessionID = "S1", .startedAt = 3, .role = "remote", .speakerID = "remote-2"});
  addSegment({.id = "sato", .sessionID = "S1", .startedAt = 4, .role = "remote", .speakerID = "remote-4"});
  addSegment({.id = "me", .sessionID = "S1", .startedAt = 5, .role = "self"});
  using Ids = std::vector<std::string>;
  EXPECT_EQ(search({.speakerName = " 田中さん "}), (Ids{"merged", "tanaka"}));
  EXPECT_EQ(search({.speakerName = "田中様"}), (Ids{"merged", "tanaka"}));
  // A label matches its unnamed speaker; a named speaker under that key keeps its name.
  EXPECT_EQ(search({.speakerName = "相手B"}), (Ids{"unnamed"}));
  // The label for remote-1 finds nothing, because that speaker has a name.
  EXPECT_EQ(search({.speakerName = "相手A"}), Ids{});
  EXPECT_EQ(search({.speakerName = "佐藤"}), (Ids{"sato"}));
  // The user's own segments have no speaker key here and are found by their role.
  EXPECT_EQ(search({.speakerName = "自分"}), (Ids{"me"}));
}

}  // namespace
}  // namespace nuvaro::store::testing
