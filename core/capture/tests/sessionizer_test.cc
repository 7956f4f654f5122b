/*
 * Feeds timed segments to a sessionizer and checks where it cuts the stream into sessions, which
 * application it reports for the current one, and how a stored session gets its kind and title. A
 * cut comes from a long enough silence or from a changed application on system audio. The
 * sessionizer keeps the current id, the latest end and the application tallies between calls, so
 * segments must be assigned in the order a test lists them. The kind depends on the speaker roles
 * alone and supplies the title when none is set.
 */
#include "core/capture/sessionizer.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/localization/localized_text.h"

namespace nuvaro::core {
namespace {

const AppIdentity meet{"com.example.meet", "Meet"};
// Same identifier as meet with another name. The cut between the two shows that the whole identity
// is compared, not the identifier alone.
const AppIdentity meetBeta{"com.example.meet", "Meet Beta"};
const AppIdentity player{"com.example.player", "Player"};

// Times are plain seconds. The source defaults to mic, so a test about application changes has to
// ask for system audio explicitly.
Segment segment(platform::Date startedAt, platform::Date endedAt, AudioSource source = AudioSource::mic) {
  return {"seg", startedAt, endedAt, source, SpeakerRole::unknown, "text", std::nullopt, std::nullopt,
          std::nullopt, std::nullopt, std::nullopt};
}

SegmentContext observed(const AppIdentity& app) { return {app, std::nullopt, false}; }
// The flag marks the application as a guess: it counts towards the primary application but neither
// cuts a session nor replaces the last system application.
SegmentContext inferred(const AppIdentity& app) { return {app, std::nullopt, true}; }

// A sessionizer whose ids are "s1", "s2", … and which counts its calls.
struct Fixture {
  int made = 0;
  // The lambda holds this fixture's address. A copied sessionizer still draws ids from the same
  // counter, so it must not outlive the fixture.
  Sessionizer sessionizer{[this] { return "s" + std::to_string(++made); }};

  // The decisions for the steps, "=" for continueCurrent and "+" for startNew,
  // each followed by the session id.
  std::string run(const std::vector<std::pair<Segment, SegmentContext>>& steps) {
    // State carries over between runs on one fixture, so a later call continues the session the
    // earlier one left open.
    std::string out;
    for (const auto& [s, context] : steps) {
      const SessionDecision decision = sessionizer.assign(s, context);
      out += decision.kind == SessionDecision::Case::startNew ? "+" : "=";
      out += decision.sessionID + " ";
    }
    return out;
  }
};

TEST(SessionizerTest, WhereSessionsAreCut) {
  const auto empty = SegmentContext::empty();
  // The gap runs from the session's latest end to the new start, and the limit is inclusive: 310 -
  // 10 = 300 cuts, 309.999 - 10 does not. A NaN start makes the comparison false, so the session
  // goes on.
  const struct Case {
    const char* name;
    std::vector<std::pair<Segment, SegmentContext>> steps;
    // "+s1 =s1 " means that the first segment opened s1 and the second continued it. The trailing
    // space belongs to the expected text.
    std::string decisions;
  } cases[] = {
      {"the first segment opens a session", {{segment(0, 1), empty}}, "+s1 "},
      {"a gap of exactly 300 s starts a session", {{segment(0, 10), empty}, {segment(310, 311), empty}}, "+s1 +s2 "},
      {"a gap of 299.999 s continues", {{segment(0, 10), empty}, {segment(309.999, 311), empty}}, "+s1 =s1 "},
      {"a start before the end continues", {{segment(0, 100), empty}, {segment(50, 60), empty}}, "+s1 =s1 "},
      {"a NaN start continues", {{segment(0, 100), empty}, {segment(std::nan(""), 60), empty}}, "+s1 =s1 "},
      {"an app change on system audio cuts, a name change included",
       {{segment(0, 5, AudioSource::system), observed(meet)},
        {segment(15, 20, AudioSource::system), observed(meetBeta)}},
       "+s1 +s2 "},
      {"the first system app of a session never cuts",
       {{segment(0, 5), observed(player)}, {segment(6, 8, AudioSource::system), observed(meet)}}, "+s1 =s1 "},
      {"a mic segment with another app continues and keeps the last system app",
       {{segment(0, 5, AudioSource::system), observed(meet)},
        {segment(6, 8), observed(player)},
        {segment(9, 10, AudioSource::system), observed(meet)}},
       "+s1 =s1 =s1 "},
      {"an inferred app continues and keeps the last system app",
       {{segment(0, 5, AudioSource::system), observed(meet)},
        {segment(6, 8, AudioSource::system), inferred(player)},
        {segment(9, 10, AudioSource::system), observed(meet)}},
       "+s1 =s1 =s1 "},
      {"a system segment without app continues",
       {{segment(0, 5, AudioSource::system), observed(meet)}, {segment(6, 8, AudioSource::system), empty}},
       "+s1 =s1 "},
      {"an app change right after a cut compares with the new session only",
       {{segment(0, 5, AudioSource::system), observed(meet)},
        {segment(6, 8, AudioSource::system), observed(player)},
        {segment(9, 10, AudioSource::system), observed(player)}},
       "+s1 +s2 =s2 "},
  };
  for (const Case& c : cases) {
    // A fresh fixture for each case restarts the ids at s1 and keeps one case's end time and
    // application out of the next.
    Fixture f;
    EXPECT_EQ(f.run(c.steps), c.decisions) << c.name;
  }
}

TEST(SessionizerTest, MakesOneIDPerSessionAndEndOnlyMovesForward) {
  Fixture f;
  EXPECT_EQ(f.sessionizer.currentID(), std::nullopt);
  f.sessionizer.end();  // idle: nothing happens
  EXPECT_EQ(f.made, 0);
  EXPECT_EQ(f.run({{segment(0, 100), {}}}), "+s1 ");
  EXPECT_EQ(f.made, 1);
  // Ends earlier than the session: the end stays at 100, so 399 is still within the gap.
  EXPECT_EQ(f.run({{segment(10, 20), {}}, {segment(399, 400), {}}, {segment(700, 701), {}}}), "=s1 =s1 +s2 ");
  // The segment at 700 starts 300 s after the end at 400 and opens s2. Segments that continue a
  // session do not ask for an id.
  EXPECT_EQ(f.made, 2);
  EXPECT_EQ(f.sessionizer.currentID(), "s2");
  f.sessionizer.end();
  EXPECT_EQ(f.sessionizer.currentID(), std::nullopt);
  EXPECT_EQ(f.sessionizer.primaryApp(), std::nullopt);
  // The start at 701 equals the last end, so there is no gap at all; the new id comes from the
  // explicit end() before it.
  EXPECT_EQ(f.run({{segment(701, 702), {}}}), "+s3 ");
}

TEST(SessionizerTest, PrimaryAppIsTheMostCountedFirstSeen) {
  Fixture f;
  f.run({{segment(0, 1), {}}});
  EXPECT_EQ(f.sessionizer.primaryApp(), std::nullopt);  // no application-bearing segment
  // The tally takes microphone segments and inferred applications too. Player gets 1 inferred and
  // 1 observed, meet gets 2 observed, and the tie goes to player, which came first.
  f.run({{segment(1, 2, AudioSource::system), inferred(player)},
         {segment(2, 3), observed(meet)},
         {segment(3, 4), observed(meet)},
         {segment(4, 5), observed(player)}});
  EXPECT_EQ(f.sessionizer.primaryApp(), player);  // 2 each: the one seen first
  // Meet now has 3 against 2, so the primary application can change while a session is running.
  f.run({{segment(5, 6), observed(meet)}});
  EXPECT_EQ(f.sessionizer.primaryApp(), meet);

  // A copy carries the state on by itself.
  Sessionizer copy = f.sessionizer;
  copy.end();
  EXPECT_EQ(f.sessionizer.primaryApp(), meet);
  EXPECT_EQ(f.sessionizer.currentID(), "s1");
}

Session sessionWith(std::set<SpeakerRole> roles, std::optional<AppIdentity> app, std::optional<std::string> title) {
  Session session;
  session.speakerRoles = std::move(roles);
  session.primaryApp = std::move(app);
  session.title = std::move(title);
  return session;
}

TEST(SessionKindTest, KindsFromRoles) {
  using enum SpeakerRole;
  // User alone is a memo, user with anyone else is a talk, and any set without user is listening,
  // the empty set included.
  const struct {
    std::set<SpeakerRole> roles;
    SessionKind kind;
  } cases[] = {
      {{user, remote}, SessionKind::talk},  {{user, unknown}, SessionKind::talk},
      {{user, remote, unknown}, SessionKind::talk}, {{user}, SessionKind::memo},
      {{remote}, SessionKind::listen},      {{unknown}, SessionKind::listen},
      {{}, SessionKind::listen},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sessionKind(c.roles), c.kind);
    EXPECT_EQ(sessionWith(c.roles, std::nullopt, std::nullopt).kind(), c.kind);
  }
  EXPECT_EQ(label(SessionKind::talk), "会話");
  EXPECT_EQ(label(SessionKind::listen), "視聴");
  EXPECT_EQ(label(SessionKind::memo), "メモ");
  for (const auto kind : {SessionKind::talk, SessionKind::listen, SessionKind::memo}) {
    // The Japanese label doubles as the key for its translation, so changing the text without the
    // table would break the English titles.
    EXPECT_TRUE(hasTranslation(label(kind)));
  }
}

TEST(SessionKindTest, DisplayTitle) {
  using enum SpeakerRole;
  // Titles show the second field, the name, and not the identifier.
  const AppIdentity zoom{"us.zoom.xos", "zoom.us"};
  // A non-empty title wins and is never translated. An empty string counts as no title; then the
  // application name and the kind's label are joined, or the label stands alone without an
  // application.
  const struct {
    Session session;
    std::string ja;
    std::string en;
  } cases[] = {
      {sessionWith({user, remote}, zoom, std::nullopt), "zoom.us · 会話", "zoom.us · Conversation"},
      {sessionWith({user}, std::nullopt, ""), "メモ", "Memo"},
      {sessionWith({remote}, zoom, "  "), "  ", "  "},  // spaces count as a title
      {sessionWith({user}, zoom, "定例"), "定例", "定例"},
      {sessionWith({}, zoom, std::nullopt), "zoom.us · 視聴", "zoom.us · Listening"},
  };
  for (const auto& c : cases) {
    // Called without a language, displayTitle gives the Japanese text.
    EXPECT_EQ(c.session.displayTitle(), c.ja);
    EXPECT_EQ(c.session.displayTitle(NuvaroLanguage::en), c.en);
  }
  // An application name holding a placeholder is shown as it is.
  EXPECT_EQ(sessionWith({user}, AppIdentity{"x", "%@"}, std::nullopt).displayTitle(), "%@ · メモ");
}

}  // namespace
}  // namespace nuvaro::core
