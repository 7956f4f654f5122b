/*
 * Builds small connection graphs in memory and checks two lookups a timeline makes for one node:
 * timelineEventSelection, which gives a column and the ids to match in it, and
 * timelineNeighbourItems, which gives the sessions and notes around the node. Each test makes its
 * graph through graphOf, then asks by node id, so the id texts spelled out here must match those
 * the graph builder forms. An id the graph does not hold gives an empty result from both.
 */
#include "core/connections/connection_timeline.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/connections/connection_map.h"

namespace nuvaro::core {
namespace {

// Joins the two halves of a person's node id, the name and the company. It stays at the end when
// the session has no counterpart, as for Kato below.
constexpr std::string_view kSep = "\x1F";

const platform::UUID kNote = *platform::UUID::parse("00000000-0000-4000-8000-00000000000A");

ConnectionGraph graphOf(const std::vector<ConnectionSession>& sessions, const std::vector<SpokenLine>& spoken,
                        const std::vector<EventName>& names, const std::vector<NoteRow>& notes = {},
                        const std::vector<NoteLinkRow>& links = {}) {
  return buildConnectionGraph(sessions, spoken, names, notes, links, {}, std::nullopt, std::nullopt, true);
}

// An edge carries five pieces of evidence, but the timeline takes every
// event named on it, however many were only counted.
TEST(TimelineEventSelection, EveryNamedEventNotOnlyTheCarriedOnes) {
  std::vector<EventName> names;
  std::vector<std::string> expected;
  // E0 to E7 are each named twice, by Kato in S1 and by Apollo in S2. Either node must still list
  // each id once.
  for (int index = 0; index < 8; ++index) {
    const std::string id = "E" + std::to_string(index);
    names.push_back({"S1", id, EntityKind::person, "Kato", "g" + std::to_string(index)});
    names.push_back({"S2", id, EntityKind::project, "Apollo", std::nullopt});  // each event again, elsewhere
    expected.push_back(id);
  }
  const ConnectionGraph graph = graphOf({{"S1", 10, "A", std::nullopt}, {"S2", 20, "B", std::nullopt}}, {}, names);
  const std::string person = "person:kato" + std::string(kSep);
  // Stops the test here if there is no edge, since front() on an empty list is undefined.
  ASSERT_EQ(graph.edgesAt(person).size(), 1u);
  EXPECT_EQ(graph.edgesAt(person).front()->evidence.size(), 5u);
  EXPECT_EQ(timelineEventSelection(graph, person),
            (TimelineEventSelection{TimelineEventSelection::Column::eventID, expected}));
  EXPECT_EQ(timelineEventSelection(graph, "project:apollo").ids, expected);
  EXPECT_EQ(timelineEventSelection(graph, "session:S2"),
            (TimelineEventSelection{TimelineEventSelection::Column::sessionID, {"S2"}}));
  EXPECT_TRUE(timelineEventSelection(graph, "unknown").ids.empty());
}

TEST(TimelineEventSelection, ACompanyTakesTheSessionsWhoseCounterpartItIs) {
  // S3 names Acme in event E1 but has another counterpart, so neither S3 nor E1 is selected. S2 is
  // passed first and S1 still leads the result.
  const ConnectionGraph graph = graphOf({{"S2", 20, "", "Acme"}, {"S1", 10, "", "Acme"}, {"S3", 30, "", "Other"}}, {},
                                        {{"S3", "E1", EntityKind::company, "Acme", std::nullopt}});
  EXPECT_EQ(timelineEventSelection(graph, "company:acme"),
            (TimelineEventSelection{TimelineEventSelection::Column::sessionID, {"S1", "S2"}}));
}

TEST(TimelineNeighbourItems, SessionsAndTheNotesLinkedToThemDatedByTheNewestLink) {
  const ConnectionGraph graph =
      graphOf({{"S1", 10, "Kickoff", "Acme"}, {"S2", 20, "Review", std::nullopt}}, {{"S1", "Ito", "g1"}}, {},
              {{kNote, "Plan", NoteKind::file, 5}}, {{kNote, "S1", 15.0}, {kNote, "S2", 25.0}});
  const std::string person = "person:ito" + std::string(kSep) + "company:acme";
  const std::vector<ConnectionTimelineItem> items = timelineNeighbourItems(graph, person);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].id, noteNodeID(kNote));  // reached through S1; S2's link is not the person's
  EXPECT_EQ(items[0].kind, ConnectionTimelineItem::Kind::ofNote(NoteKind::file));
  // The link to S1 is dated 15 and the one to S2 25; 25 would mean that a session the person never
  // spoke in had set the date.
  EXPECT_EQ(items[0].date, 15.0);
  EXPECT_EQ(items[1].id, "session:S1");
  EXPECT_EQ(items[1].title, "Kickoff");
  EXPECT_EQ(items[1].sessionID, "S1");
  // The company reaches the session and the note; the note itself, both sessions.
  EXPECT_EQ(timelineNeighbourItems(graph, "company:acme").size(), 2u);
  EXPECT_EQ(timelineNeighbourItems(graph, noteNodeID(kNote)).size(), 2u);
  EXPECT_TRUE(timelineNeighbourItems(graph, "unknown").empty());
}

}  // namespace
}  // namespace nuvaro::core
