/*
 * Checks how groundEvents turns drafts into events tied to transcript segments. A draft must cite
 * line numbers that exist, keep some text after cleaning, share content with the cited lines and
 * name a known kind; the first check it fails decides which count goes up. Repeated texts, and
 * drafts left over once ten events are kept, are passed over without a count. Targets and names
 * belong to kept drafts. The tests alter the shared segments before the call, where line number n
 * is lines[n - 1].
 */
#include "core/intelligence/event_grounding.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/intelligence/tests/calendar_fixtures.h"
#include "core/intelligence/tests/segment_fixtures.h"

namespace nuvaro::core {
namespace {

using testing::at;
using testing::days;
using testing::zone;

// The default kind is a valid one, so tests about other checks are not stopped by it. Line numbers
// are signed, which lets a test pass 0 or -3.
EventDraft draft(std::string text, std::vector<std::int64_t> lines, std::string kind = "decision") {
  EventDraft d;
  d.text = std::move(text);
  d.kind = std::move(kind);
  d.lineNumbers = std::move(lines);
  return d;
}

class EventGroundingTest : public ::testing::Test {
 protected:
  // Members are initialized in the order declared: start needs tokyo and lines needs start, so
  // keep this order.
  platform::Calendar tokyo = zone("Asia/Tokyo");
  Date start = at(tokyo, 2025, 6, 18, 10);
  // Segments s1 to s10 begin 10 to 100 seconds after start and have the same text, 予算の資料を送る. A
  // draft containing 予算 or 資料 is therefore supported by whichever of them it cites.
  std::vector<Segment> lines = testing::segments(10, start);
};

TEST_F(EventGroundingTest, CountsEachRefusedDraftUnderItsFirstFailedCheck) {
  const std::vector<EventDraft> drafts{
      draft("", {}, "nonsense"),                 // noEvidence before anything else
      draft("予算を決めた", {0}),                  // outOfRange
      draft("予算を決めた", {1, -3}),              // outOfRange
      draft("予算を決めた", {2, 11}),              // outOfRange
      draft("（根拠：1行目）", {1}, "nonsense"),   // cleans to nothing: unsupported
      draft("OK", {1}),                           // no shared content character
      draft("予算を決めた", {1}, "plan\n"),        // unknownKind
      draft("予算を決めた", {1}, "plans"),         // unknownKind
      draft("予算を決めた", {1}, " \tPlan\u3000"), // kept as plan
      draft("予算を決めた", {2}),                  // same text: dropped, not counted
  };
  DroppedCounts dropped;
  const auto events = groundEvents(drafts, lines, tokyo, dropped);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, EventKind::plan);
  EXPECT_EQ(dropped, DroppedCounts(3, 0, 1, 2, 2, 0, 0, 0));
}

TEST_F(EventGroundingTest, EvidenceIsTheFirstThreeLines) {
  lines[4].startedAt = start - 100;  // line 5 began first
  DroppedCounts dropped;
  const auto events = groundEvents(std::vector<EventDraft>{draft("予算を決めた。[2]", {5, 2, 2, 9, 7})}, lines, tokyo, dropped);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].text, "予算を決めた。");
  EXPECT_EQ(events[0].segmentIDs, (std::vector<std::string>{"s2", "s5", "s7"}));
  EXPECT_EQ(events[0].saidAt, start - 100);
  EXPECT_EQ(dropped, DroppedCounts());
}

TEST_F(EventGroundingTest, AnUnsupportedDraftDoesNotBlockALaterOneWithItsText) {
  lines[0].text = "ひらがなだけ";
  DroppedCounts dropped;
  // A text counts as taken once its draft is kept. The first draft fails because its line is now
  // hiragana, which shares no content character with 予算, so the second may still use the same
  // text.
  const auto events = groundEvents(std::vector<EventDraft>{draft("予算", {1}), draft("予算", {2})}, lines, tokyo, dropped);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].segmentIDs, std::vector<std::string>{"s2"});
  EXPECT_EQ(dropped.unsupported, 1);
}

TEST_F(EventGroundingTest, KeepsTenAndPassesOverTheRest) {
  std::vector<EventDraft> drafts;
  // The number at the end makes each text different, so none is dropped as a repeat and the limit
  // of ten is what stops the loop.
  for (int i = 0; i < 12; ++i) drafts.push_back(draft("予算" + std::to_string(i), {1}));
  drafts.push_back(draft("", {}));  // would count, but is never looked at
  DroppedCounts dropped;
  EXPECT_EQ(groundEvents(drafts, lines, tokyo, dropped).size(), 10u);
  EXPECT_EQ(dropped, DroppedCounts());
}

TEST_F(EventGroundingTest, TargetsResolveAgainstWhenItWasSaid) {
  auto tomorrow = draft("予算を決めた", {1});
  tomorrow.when = "明日";
  auto unreadable = draft("資料を送る", {1});
  unreadable.when = "そのうち";
  DroppedCounts dropped;
  // 明日 is counted from the cited segment's start on 18 June, giving the 19th with its end
  // excluded. A phrase that cannot be read costs the draft its target, not its place.
  const auto events = groundEvents(std::vector<EventDraft>{tomorrow, unreadable, draft("予算", {1})}, lines, tokyo, dropped);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].target, days(tokyo, 2025, 6, 19, 2025, 6, 20));
  EXPECT_EQ(events[1].target, std::nullopt);
  EXPECT_EQ(events[2].target, std::nullopt);
}

TEST_F(EventGroundingTest, Entities) {
  lines[0].text = "田中さんとA社の佐藤さんがPJ-Xを進める";
  auto d = draft("PJ-Xを進める", {1});
  // Names are trimmed and must occur in the cited text. 中 does occur, inside 田中, but is refused as
  // a single character. The second 田中 is a repeat and goes uncounted, while 鈴木, which is not in
  // the line, counts both times.
  d.people = {"田中", "  佐藤 ", "田中", "中", std::string(41, 'x'), "鈴木", "鈴木"};
  d.companies = {"A社", "田中"};
  d.projects = {"PJ-X"};
  DroppedCounts dropped;
  const auto events = groundEvents(std::vector<EventDraft>{d}, lines, tokyo, dropped);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].entities, (std::vector<EventEntity>{{EntityKind::person, "田中"},
                                                          {EntityKind::person, "佐藤"},
                                                          {EntityKind::company, "A社"},
                                                          {EntityKind::company, "田中"},
                                                          {EntityKind::project, "PJ-X"}}));
  EXPECT_EQ(dropped.unusableName, 4);  // "中", 41 characters, "鈴木" twice

  // Five usable people leave no room for the rest, and nothing is counted.
  lines[0].text = "AA BB CC DD EE FF Acme";
  d.people = {"AA", "BB", "CC", "DD", "EE", "FF"};
  d.companies = {"Acme"};
  d.projects = {};
  // The line was replaced above, so the draft needs a text that shares letters with it to pass the
  // support check again.
  d.text = "Acme decided";
  DroppedCounts full;
  const auto five = groundEvents(std::vector<EventDraft>{d}, lines, tokyo, full);
  ASSERT_EQ(five.size(), 1u);
  EXPECT_EQ(five[0].entities.size(), 5u);
  EXPECT_EQ(full, DroppedCounts());
}

TEST_F(EventGroundingTest, NamesOfDroppedDraftsAreNeverCounted) {
  auto d = draft("OK", {1});
  d.people = {"x"};
  DroppedCounts dropped;
  EXPECT_TRUE(groundEvents(std::vector<EventDraft>{d}, lines, tokyo, dropped).empty());
  EXPECT_EQ(dropped.unusableName, 0);
  DroppedCounts none;
  EXPECT_TRUE(groundEvents(std::vector<EventDraft>{draft("予算", {1}), draft("予算", {})}, {}, tokyo, none).empty());
  EXPECT_EQ(none, DroppedCounts(1, 0, 1, 0, 0, 0, 0, 0));
}

}  // namespace
}  // namespace nuvaro::core
