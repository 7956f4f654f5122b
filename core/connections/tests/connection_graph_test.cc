/*
 * Builds connection graphs from small lists of rows and checks their nodes, edges, evidence,
 * neighbours and name matches. Most tests fill a Rows, call graph() and look the results up by id
 * or through edgeOf; the match tests make a ConnectionGraph straight from nodes and edges.
 * Expected ids are spelled out as a kind, a colon and the folded name, for people followed by kSep
 * and the company's id, so a change of the id format shows in many tests at once.
 */
#include "core/connections/connection_graph.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/connections/connection_key.h"
#include "core/connections/connection_map.h"

namespace nuvaro::core {
namespace {

// Parts a person's key from the company's id. It stays at the end when there is no company, so
// "person:tanaka" plus kSep is a whole id.
constexpr std::string_view kSep = "\x1F";

// These texts must parse: the results are dereferenced while the constants are initialised, before
// a test runs.
const platform::UUID kNoteA = *platform::UUID::parse("00000000-0000-4000-8000-00000000000A");
const platform::UUID kNoteB = *platform::UUID::parse("00000000-0000-4000-8000-00000000000B");
const platform::UUID kChunk1 = *platform::UUID::parse("00000000-0000-4000-8000-0000000000C1");
const platform::UUID kChunk2 = *platform::UUID::parse("00000000-0000-4000-8000-0000000000C2");

// Rows of a small store, fed to a map in the build order.
struct Rows {
  std::vector<ConnectionSession> sessions;
  std::vector<SpokenLine> spoken;
  std::vector<EventName> names;
  std::vector<NoteRow> notes;
  std::vector<NoteLinkRow> links;
  std::vector<NotePiece> pieces;
  // The bounds of the period; an empty one is passed on as no bound given.
  std::optional<std::int64_t> start, end;

  // Builds anew on each call, so a test can change the rows and call again. The closing true is
  // what hasRecords() gives back; a test of false has to call the builder itself.
  ConnectionGraph graph() const {
    return buildConnectionGraph(sessions, spoken, names, notes, links, pieces, start, end, true);
  }
};

// The kind is part of the search because two nodes may be joined by several edges, as a company
// and a session are by counterpart and mentioned. The pointer leads into the graph's own list, so
// the graph must outlive it.
const ConnectionEdge* edgeOf(const ConnectionGraph& graph, std::string_view from, std::string_view to,
                             ConnectionEdge::Kind kind) {
  for (const ConnectionEdge& edge : graph.edges()) {
    if (edge.from == from && edge.to == to && edge.kind == kind) return &edge;
  }
  return nullptr;
}

// Keeps the order of the nodes, so that comparing with a list checks the sorting too.
std::vector<std::string> ids(const std::vector<ConnectionNode>& nodes) {
  std::vector<std::string> result;
  for (const auto& node : nodes) result.push_back(node.id);
  return result;
}

// Compatibility folding turns U+3000 into a plain space, so the trim that follows need not know
// it. A newline is trimmed while a tab is kept: " \t " loses its two spaces and leaves the tab.
TEST(ConnectionKey, FoldsCompatibilityFormsTrimsThenLowerCases) {
  EXPECT_EQ(connectionKey("  ＡＣＭＥ Ｃｏｒｐ\n"), "acme corp");
  EXPECT_EQ(connectionKey("\u3000Acme\u3000"), "acme");
  EXPECT_EQ(connectionKey(" \t "), "\t");  // TAB is not white space here
  EXPECT_EQ(companyNodeID(" Globex "), "company:globex");
}

// An unknown text gives nullopt rather than some default kind.
TEST(ConnectionEdgeKind, RawTextsAreTheCaseNames) {
  EXPECT_EQ(platform::caseForRawValue(kConnectionEdgeKindRawValues, "memberOf"), ConnectionEdge::Kind::memberOf);
  EXPECT_EQ(platform::caseForRawValue(kConnectionEdgeKindRawValues, "member_of"), std::nullopt);
}

// The flag is handed through, not worked out from the rows.
TEST(ConnectionMapBuild, NoRowsGiveAnEmptyGraphWithTheFlagAsPassed) {
  const ConnectionGraph graph = buildConnectionGraph({}, {}, {}, {}, {}, {}, std::nullopt, std::nullopt, false);
  EXPECT_TRUE(graph.nodes().empty());
  EXPECT_TRUE(graph.edges().empty());
  EXPECT_FALSE(graph.hasRecords());
}

TEST(ConnectionMapBuild, PeopleTakeTheCounterpartCompanyIntoTheirIds) {
  Rows rows;
  rows.sessions = {{"S1", 100, "Weekly", "Acme"}, {"S2", 200, "Solo", std::nullopt}};
  // The same speaker text in S1 and S2 makes two people, one with a company and one without. S9
  // has no session row, so Ghost must leave no node.
  rows.spoken = {{"S1", "Tanaka", "g1"}, {"S2", "Tanaka", "g2"}, {"S9", "Ghost", "g9"}};
  const ConnectionGraph graph = rows.graph();
  const std::string withCompany = "person:tanaka" + std::string(kSep) + "company:acme";
  // This is a prefix of withCompany and therefore comes before it in the id order below.
  const std::string without = "person:tanaka" + std::string(kSep);
  ASSERT_NE(graph.node(withCompany), nullptr);
  EXPECT_EQ(graph.node(withCompany)->company, "Acme");
  ASSERT_NE(graph.node(without), nullptr);
  EXPECT_EQ(graph.node(without)->company, std::nullopt);
  EXPECT_EQ(graph.node("person:ghost" + std::string(kSep)), nullptr);
  // Companies, notes, persons, projects, sessions: the id order.
  EXPECT_EQ(ids(graph.nodes()),
            (std::vector<std::string>{"company:acme", without, withCompany, "session:S1", "session:S2"}));
  EXPECT_NE(edgeOf(graph, withCompany, "company:acme", ConnectionEdge::Kind::memberOf), nullptr);
  EXPECT_EQ(edgeOf(graph, without, "company:", ConnectionEdge::Kind::memberOf), nullptr);
  const ConnectionNode* session = graph.node("session:S1");
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->company, "Acme");
  EXPECT_EQ(session->sessionID, "S1");
  EXPECT_EQ(session->date, 100);
}

// The later row has to reach everything that hangs on the session: the company in the speaker's
// id, the title and the time of the spoken evidence, 150 rather than 100.
TEST(ConnectionMapBuild, ASessionOrNoteReadAgainIsTakenAsLastRead) {
  Rows rows;
  // S1 again with another counterpart: its speakers are of the new one.
  rows.sessions = {{"S1", 100, "Old", "Acme"}, {"S1", 150, "New", "Globex"}};
  rows.spoken = {{"S1", "Tanaka", "g1"}};
  // A note's second row in the period makes its node.
  rows.notes = {{kNoteA, "First", NoteKind::note, 10}, {kNoteA, "Second", NoteKind::file, 20}};
  // Lies between the two note rows: 10 is before the period and 20 is in it, so the node takes its
  // name from the second.
  rows.start = 15;
  const ConnectionGraph graph = rows.graph();
  const std::string person = "person:tanaka" + std::string(kSep) + "company:globex";
  ASSERT_NE(graph.node(person), nullptr);
  EXPECT_EQ(graph.node(person)->company, "Globex");
  EXPECT_NE(edgeOf(graph, person, "company:globex", ConnectionEdge::Kind::memberOf), nullptr);
  const ConnectionNode* session = graph.node("session:S1");
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->name, "New");
  EXPECT_EQ(session->company, "Globex");
  const ConnectionEdge* spoke = edgeOf(graph, person, "session:S1", ConnectionEdge::Kind::spoke);
  ASSERT_NE(spoke, nullptr);
  EXPECT_EQ(spoke->evidence.front().at, 150);
  const ConnectionNode* note = graph.node(noteNodeID(kNoteA));
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->name, "Second");
  EXPECT_EQ(std::ranges::count(ids(graph.nodes()), noteNodeID(kNoteA)), 1);
}

TEST(ConnectionMapBuild, DisplayNameIsTheSpellingOfMostSessionsTiesInTextOrder) {
  Rows rows;
  // Spellings with one key are counted apart. ACME has two sessions against one for acme. " Beta"
  // and "beta" have one each, and the space (0x20) sorts before "b" (0x62), so " Beta" wins. A
  // session node keeps its own spelling whichever one the company shows.
  rows.sessions = {{"S1", 1, "", "acme"}, {"S2", 2, "", "ACME"}, {"S3", 3, "", "ACME"}, {"S4", 4, "", " Beta"},
                   {"S5", 5, "", "beta"}};
  const ConnectionGraph graph = rows.graph();
  EXPECT_EQ(graph.node("company:acme")->name, "ACME");
  EXPECT_EQ(graph.node("company:beta")->name, " Beta");  // spellings stay as read
  EXPECT_EQ(graph.node("session:S1")->company, "acme");
}

TEST(ConnectionMapBuild, CountsEveryPieceAndKeepsTheFiveNewest) {
  Rows rows;
  rows.sessions = {{"S1", 10, "T", std::nullopt}};
  // All eight lines share the session's date of 10, so the order among equal times decides: the
  // line read last comes first, g8 down to g4. The count stays 8 although five pieces are kept, so
  // it cannot be taken from the evidence.
  for (int index = 1; index <= 8; ++index) rows.spoken.push_back({"S1", "Sato", "g" + std::to_string(index)});
  const ConnectionGraph graph = rows.graph();
  const ConnectionEdge* spoke =
      edgeOf(graph, "person:sato" + std::string(kSep), "session:S1", ConnectionEdge::Kind::spoke);
  ASSERT_NE(spoke, nullptr);
  EXPECT_EQ(spoke->count, 8);
  std::vector<std::string> segments;
  for (const auto& piece : spoke->evidence) segments.push_back(*piece.segmentID);
  EXPECT_EQ(segments, (std::vector<std::string>{"g8", "g7", "g6", "g5", "g4"}));
  EXPECT_EQ(spoke->evidence.front().sessionTitle, "T");
  EXPECT_EQ(spoke->evidence.front().sessionID, "S1");
}

TEST(ConnectionMapBuild, NamedEventsAreSortedByTextEachOnceShortAndLongLists) {
  // Ids that share their first eight bytes, are shorter than eight, hold a
  // zero byte or a high byte, some read twice: a few of them and many.
  std::vector<std::string> ids{"evt-0001-b", "evt-0001-a", "evt-0001", "e", "", "evt-0001-a", "z",
                               std::string("evt\0x", 5), std::string("evt\0", 4), "\xE3\x81\x82", "evt-0002"};
  // The first round takes the eleven ids as they stand, the second 80, so that a short and a long
  // list are both sorted.
  for (const std::size_t count : {ids.size(), std::size_t{80}}) {
    Rows rows;
    rows.sessions = {{"S1", 1, "", std::nullopt}};
    std::vector<std::string> read;
    for (std::size_t index = 0; index < count; ++index) {
      // Past the eleventh, an id is one of the list with a number from 0 to 96 behind it: index 11
      // gives "evt-0001-b" and 11 * 7919 % 97 = 3, thus "evt-0001-b3". The ids made this way still
      // share long beginnings.
      read.push_back(index < ids.size() ? ids[index] : ids[index % ids.size()] + std::to_string(index * 7919 % 97));
      rows.names.push_back({"S1", read.back(), EntityKind::company, "Acme", std::nullopt});
    }
    // Strings compare by unsigned bytes, a prefix before the longer text: the empty id comes
    // first, "evt-0001" before "evt-0001-a", and the id starting with 0xE3 last.
    std::ranges::sort(read);
    read.erase(std::ranges::unique(read).begin(), read.end());
    std::vector<std::string> named;
    const ConnectionGraph graph = rows.graph();
    // The view carries its length, so ids with a zero byte are copied whole.
    for (const SharedText& event : graph.namedEvents("company:acme")) named.emplace_back(event.view());
    EXPECT_EQ(named, read) << count;
  }
}

TEST(ConnectionMapBuild, MemberOfTakesTheLastSpokenPieceOfASessionNeverTheMention) {
  Rows rows;
  rows.sessions = {{"S1", 10, "", "Acme"}, {"S2", 20, "", "Acme"}};
  rows.spoken = {{"S1", "Tanaka", "a1"}, {"S1", "Tanaka", "a2"}};
  rows.names = {{"S1", "E1", EntityKind::person, "Tanaka", "m1"}, {"S2", "E2", EntityKind::person, "Tanaka", "m2"},
                {"S2", "E3", EntityKind::person, "Tanaka", "m3"}, {"S1", "E4", EntityKind::project, "Apollo", "p1"},
                {"S1", "E5", EntityKind::company, "Acme", std::nullopt}};
  const ConnectionGraph graph = rows.graph();
  const std::string person = "person:tanaka" + std::string(kSep) + "company:acme";
  const ConnectionEdge* member = edgeOf(graph, person, "company:acme", ConnectionEdge::Kind::memberOf);
  ASSERT_NE(member, nullptr);
  // One piece counts per session. S1 offers a1, a2 and m1, S2 offers m2 and m3, and a2 and m2 are
  // taken. S2 stands first below because its date of 20 is newer than 10.
  EXPECT_EQ(member->count, 2);
  ASSERT_EQ(member->evidence.size(), 2u);
  EXPECT_EQ(member->evidence[0].segmentID, "m2");  // S2: the first mention
  EXPECT_EQ(member->evidence[1].segmentID, "a2");  // S1: the last spoken line
  EXPECT_NE(edgeOf(graph, "project:apollo", "session:S1", ConnectionEdge::Kind::project), nullptr);
  // A counterpart also named by an event: two edges, counterpart first.
  std::vector<ConnectionEdge::Kind> kinds;
  // Walks the list itself, since edgeOf looks for one kind and could not show which of the two
  // edges comes first.
  for (const auto& edge : graph.edges()) {
    if (edge.from == "company:acme" && edge.to == "session:S1") kinds.push_back(edge.kind);
  }
  EXPECT_EQ(kinds, (std::vector{ConnectionEdge::Kind::counterpart, ConnectionEdge::Kind::mentioned}));
}

// The same rows grow in three steps: with neither piece nor link, kNoteA from before the period is
// left out; a piece that names a company brings it in; a link then brings in kNoteB.
TEST(ConnectionMapBuild, NotesBecomeNodesInThePeriodOrWithALinkOrAName) {
  Rows rows;
  rows.sessions = {{"S1", 1000, "Kickoff", "Globex"}, {"S2", 1000, "Other", "X"}};
  rows.spoken = {{"S1", "Suzuki", "g1"}};
  const std::int64_t early = 500'000;  // milliseconds: before the period
  rows.notes = {{kNoteA, "Plan", NoteKind::file, early}, {kNoteB, "Memo", NoteKind::note, early}};
  // The bounds are in milliseconds like the note times, and early (500'000) lies below this one.
  // The sessions' date of 1000 is not held against them: an edge to session:S1 is still expected
  // below.
  rows.start = 900'000'000;
  rows.end = 2'000'000'000;
  const ConnectionGraph alone = rows.graph();
  EXPECT_EQ(alone.node(noteNodeID(kNoteA)), nullptr);

  // The first chunk names Globex twice but counts once, so the two chunks give the company a count
  // of 2. The person needs company and name joined by の, which the first chunk alone has, hence a
  // count of 1.
  rows.pieces = {{kNoteA, kChunk1, "met GLOBEX and Ｘ; globexのsuzuki said"},
                 {kNoteA, kChunk2, "globex again, suzuki alone"},
                 {kNoteB, kChunk1, "suzuki"}};
  const ConnectionGraph named = rows.graph();
  ASSERT_NE(named.node(noteNodeID(kNoteA)), nullptr);
  EXPECT_EQ(named.node(noteNodeID(kNoteA))->noteKind, NoteKind::file);
  const ConnectionEdge* company = edgeOf(named, noteNodeID(kNoteA), "company:globex", ConnectionEdge::Kind::named);
  ASSERT_NE(company, nullptr);
  EXPECT_EQ(company->count, 2);
  EXPECT_EQ(company->evidence.front().chunkID, kChunk1);  // equal times keep the chunk order
  EXPECT_EQ(company->evidence.front().sessionTitle, "");
  // Evidence from a note carries the note's own time, converted from milliseconds, and an empty
  // session title.
  EXPECT_EQ(company->evidence.front().at, platform::dateFromMillisecondsSince1970(early));
  const std::string person = "person:suzuki" + std::string(kSep) + "company:globex";
  const ConnectionEdge* personEdge = edgeOf(named, noteNodeID(kNoteA), person, ConnectionEdge::Kind::named);
  ASSERT_NE(personEdge, nullptr);
  EXPECT_EQ(personEdge->count, 1);
  EXPECT_EQ(edgeOf(named, noteNodeID(kNoteA), "company:x", ConnectionEdge::Kind::named), nullptr);  // one character
  EXPECT_EQ(named.node(noteNodeID(kNoteB)), nullptr);  // a person alone is never searched for

  // S9 is in no session row; its link must not keep the one to S1 from making an edge.
  rows.links = {{kNoteB, "S1", std::nullopt}, {kNoteB, "S9", 5.0}};
  const ConnectionGraph linked = rows.graph();
  const ConnectionEdge* link = edgeOf(linked, noteNodeID(kNoteB), "session:S1", ConnectionEdge::Kind::linked);
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->evidence.front().at, 1000);  // no attachment time: the session's start
  EXPECT_EQ(link->evidence.front().noteID, kNoteB);
}

// Which companies and people a note chunk names, by the chunk's text.
TEST(ConnectionMapBuild, NameFindingInNoteChunks) {
  Rows rows;
  // The counterpart of S3 is spelled exactly like Globex and Suzuki joined by の, so that one
  // stretch of text can name three entities that overlap. Q gives a key of one character.
  rows.sessions = {{"S1", 1, "", "Globex"}, {"S2", 2, "", "Ab"}, {"S3", 3, "", "globexのsuzuki"}, {"S4", 4, "", "Q"}};
  rows.spoken = {{"S1", "Suzuki", "g1"}, {"S4", "Kato", "g4"}};
  rows.notes = {{kNoteA, "N", NoteKind::note, 0}};
  const std::string globex = "company:globex";
  const std::string suzuki = "person:suzuki" + std::string(kSep) + globex;
  const std::string combined = "company:globexのsuzuki";
  struct Case {
    std::string text;
    std::vector<std::string> named;  // sorted entity ids
  };
  // Names are found without word boundaries, so "xglobexx" counts. ASCII capitals in the text are
  // read as small letters, but full-width ones are not: a full-width name has to be all small or
  // all capital, which is why the mixed spelling finds nothing.
  const std::vector<Case> cases = {
      {"xglobexx", {globex}},
      {"GLOBEX and GloBex", {globex}},
      {"ｇｌｏｂｅｘ", {globex}},
      {"ＧＬＯＢＥＸ", {globex}},
      {"ｇＬｏｂｅｘ", {}},  // full-width letters of mixed case
      {"AB", {"company:ab"}},  // a two-character key
      {"Q only", {}},          // a one-character key is never searched for
      {"suzuki", {}},          // a person alone is never searched for
      {"abのsuzuki", {"company:ab"}},
      {"qのkato", {"person:kato" + std::string(kSep) + "company:q"}},  // the combined text has no length limit
      {"GLOBEXのSUZUKI", {combined, globex, suzuki}},
      {"", {}},
  };
  for (const Case& c : cases) {
    // Replaces the piece of the case before, so no name carries over from one text to the next.
    rows.pieces = {{kNoteA, kChunk1, c.text}};
    const ConnectionGraph graph = rows.graph();
    std::vector<std::string> named;
    for (const auto& edge : graph.edges()) {
      if (edge.kind == ConnectionEdge::Kind::named) named.push_back(edge.to);
    }
    // Sorting both sides leaves the order of the edges out of the check; an entity named by two
    // edges would still fail it.
    std::ranges::sort(named);
    std::vector<std::string> expected = c.named;
    std::ranges::sort(expected);
    EXPECT_EQ(named, expected) << c.text;
  }
}

TEST(ConnectionGraphNeighbours, PeopleAndCompaniesReachNotesLinkedToTheirSessions) {
  Rows rows;
  rows.sessions = {{"S1", 1, "", "Acme"}};
  rows.spoken = {{"S1", "Ito", "g1"}};
  rows.names = {{"S1", "E1", EntityKind::project, "Apollo", std::nullopt}};
  rows.notes = {{kNoteA, "N", NoteKind::note, 0}};
  rows.links = {{kNoteA, "S1", std::nullopt}};
  const ConnectionGraph graph = rows.graph();
  const std::string person = "person:ito" + std::string(kSep) + "company:acme";
  // The note is linked to S1, not to the person: people and companies reach it through their
  // session, while the project two lines on does not.
  EXPECT_TRUE(graph.neighbours(person).contains(noteNodeID(kNoteA)));
  EXPECT_TRUE(graph.neighbours("company:acme").contains(noteNodeID(kNoteA)));
  EXPECT_FALSE(graph.neighbours("project:apollo").contains(noteNodeID(kNoteA)));
  EXPECT_EQ(graph.neighbours("session:S1").size(), 4u);  // company, person, project, note
  EXPECT_FALSE(graph.neighbours(person).contains(person));
  EXPECT_TRUE(graph.neighbours("unknown").empty());

  // The one edge leads from "a" back to "a", and a node is not listed as its own neighbour.
  const ConnectionGraph loop({}, {{"a", "a", ConnectionEdge::Kind::named, 1, {}}}, true);
  EXPECT_TRUE(loop.neighbours("a").empty());
}

// Leaves the fields after the name empty, so nodes compared in the match tests differ by id, kind
// and name alone.
ConnectionNode entityNode(std::string id, std::string name, EntityKind kind = EntityKind::company) {
  return ConnectionNode{std::move(id), ConnectionNode::Kind::ofEntity(kind), std::move(name), std::nullopt,
                        std::nullopt, std::nullopt, std::nullopt, std::nullopt};
}

TEST(ConnectionGraphMatch, ExactBeforeContainedRankedByNeighboursThenId) {
  std::vector<ConnectionNode> nodes{entityNode("company:acme", "Acme"), entityNode("company:acme2", "Acme Two"),
                                    entityNode("project:acme", "acme", EntityKind::project),
                                    entityNode("company:zeta", "Zeta")};
  // No nodes exist for x and y, yet they count as neighbours: the project has two and company:acme
  // none, which puts the project first below although "company:acme" is the smaller id.
  std::vector<ConnectionEdge> edges{{"project:acme", "x", ConnectionEdge::Kind::project, 1, {}},
                                    {"project:acme", "y", ConnectionEdge::Kind::project, 1, {}}};
  const ConnectionGraph graph(nodes, edges, true);
  // A blank query folds to an empty key, which every name would contain, so it has to give no
  // candidates.
  EXPECT_EQ(graph.match("  \n"), ConnectionNameMatch::candidatesOf({}));
  // Query and name are compared as keys, so full-width letters and the trailing space do not
  // matter; a single exact node is given as one.
  EXPECT_EQ(graph.match("ＺＥＴＡ "), ConnectionNameMatch::one(nodes[3]));
  // Two exact: the project has more neighbours; no containment added.
  EXPECT_EQ(graph.match("ACME"), ConnectionNameMatch::candidatesOf({nodes[2], nodes[0]}));
  // One containing node is still a candidate, never `one`.
  EXPECT_EQ(graph.match("two"), ConnectionNameMatch::candidatesOf({nodes[1]}));
  EXPECT_EQ(graph.match("nothing"), ConnectionNameMatch::candidatesOf({}));
}

TEST(ConnectionGraphMatch, FifteenContainingNodesGiveTheTenWithMostNeighbours) {
  std::vector<ConnectionNode> nodes;
  std::vector<ConnectionEdge> edges;
  for (int index = 0; index < 15; ++index) {
    // Starting at 100 keeps every number at three digits, so that text order is number order;
    // "n10" would sort before "n9".
    const std::string id = "company:n" + std::to_string(100 + index);
    nodes.push_back(entityNode(id, "Name " + std::to_string(index)));
    // The last five nodes, n110 to n114, get one neighbour each and lead the result. The other ten
    // tie at none and follow by id, so n100 to n104 fill the places up to ten and n105 to n109
    // drop out.
    if (index >= 10) edges.push_back({id, "s" + std::to_string(index), ConnectionEdge::Kind::counterpart, 1, {}});
  }
  const ConnectionGraph graph(nodes, edges, true);
  // Every name contains "name" and none equals it, so the whole result comes from containment.
  const ConnectionNameMatch match = graph.match("name");
  ASSERT_EQ(match.is, ConnectionNameMatch::Case::candidates);
  std::vector<std::string> expected{"company:n110", "company:n111", "company:n112", "company:n113", "company:n114",
                                    "company:n100", "company:n101", "company:n102", "company:n103", "company:n104"};
  EXPECT_EQ(ids(match.nodes), expected);
}

TEST(ConnectionGraphCopy, ACopyHasItsOwnLookUps) {
  Rows rows;
  rows.sessions = {{"S1", 1, "", "Acme"}};
  // Held in an optional so that it can be destroyed while the copy lives on; look-ups that still
  // led into the original's nodes would then have nothing to point at.
  std::optional<ConnectionGraph> original = rows.graph();
  const ConnectionGraph copy = *original;
  original.reset();
  ASSERT_NE(copy.node("company:acme"), nullptr);
  EXPECT_EQ(copy.neighbours("company:acme").size(), 1u);
}

}  // namespace
}  // namespace nuvaro::core
