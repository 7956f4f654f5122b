/*
 * Checks the JSON form of a connector read: a list of feeds, each with its scopes, plus an
 * optional focus. Writing keeps field order and omits absent members; reading is strict and
 * refuses any member it does not know, reporting the kind of error and the path to it. The helpers
 * parse and write through the platform JSON layer, so the texts compared here are complete
 * outputs. Later tests cover feed keys, catalog lookup, equality and the list of failure texts.
 */
#include "core/assistant/connector_reads.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/json/reader.h"
#include "platform/json/writer.h"

namespace nuvaro::core {
namespace {

using nlohmann::json;

// A text that does not parse is reported here, and the null returned in its place lets the test go
// on without reading a missing value.
json parsed(std::string_view text) {
  auto value = platform::parseJson(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value.value_or(json());
}

// Sorting is off so that the order in which toJson() adds members shows in the text; with sorting
// on, the field order could change unnoticed. Slashes stay plain to keep the links readable.
std::string written(const nlohmann::ordered_json& value) {
  return platform::writeJson(value, {.sortedKeys = false, .escapeSlashes = false}).value();
}

// All optional members are filled and there are two scopes, so tests can clear one member or swap
// the scopes to see what changes.
ConnectorFeed gmailFeed() {
  return ConnectorFeed{"gmail",
                       "https://mail.example/u/0",
                       "me@example.com",
                       {ConnectorScope{"INBOX", "Inbox"}, ConnectorScope{"L1", "Work"}},
                       "Work mail"};
}

TEST(ConnectorReadsTest, WritesMembersInFieldOrderAndReadsThemBack) {
  // The second feed has no optional values: its absent members vanish from the text, but the empty
  // scopes list is still written, because scopes is required on reading.
  const ConnectorRead read{{gmailFeed(), ConnectorFeed{"zoom", std::nullopt, std::nullopt, {}, std::nullopt}},
                           "budget talks"};
  const std::string text = written(toJson(read));
  EXPECT_EQ(
      text,
      R"({"feeds":[{"connectorID":"gmail","accountLink":"https://mail.example/u/0","selfAccount":"me@example.com",)"
      R"("scopes":[{"id":"INBOX","name":"Inbox"},{"id":"L1","name":"Work"}],"accountName":"Work mail"},)"
      R"({"connectorID":"zoom","scopes":[]}],"focus":"budget talks"})");
  EXPECT_EQ(connectorReadFromJson(parsed(text)), read);

  // An empty focus is left out and reads back equal.
  const ConnectorRead noFocus{{}, ""};
  EXPECT_EQ(written(toJson(noFocus)), R"({"feeds":[]})");
  EXPECT_EQ(connectorReadFromJson(parsed(R"({"feeds":[]})")), noFocus);
}

// Three spellings collapse into one value, so code using a read can test focus for emptiness
// without asking whether the member was present.
TEST(ConnectorReadsTest, FocusMissingNullOrEmptyIsTheEmptyFocus) {
  for (std::string_view text : {R"({"feeds":[]})", R"({"feeds":[],"focus":null})", R"({"feeds":[],"focus":""})"}) {
    auto read = connectorReadFromJson(parsed(text));
    ASSERT_TRUE(read.has_value()) << text;
    EXPECT_EQ(read->focus, "") << text;
  }
}

// A null is accepted on input but not reproduced, so reading and rewriting such a feed gives a
// shorter text with the same meaning.
TEST(ConnectorReadsTest, NullOptionalMembersReadAsAbsentAndAreNotWrittenBack) {
  auto feed = connectorFeedFromJson(parsed(R"({"connectorID":"gmail","accountLink":null,"scopes":[]})"));
  ASSERT_TRUE(feed.has_value());
  EXPECT_EQ(feed->accountLink, std::nullopt);
  EXPECT_EQ(written(toJson(*feed)), R"({"connectorID":"gmail","scopes":[]})");
}

// For an unknown member the path names the object that holds it, for example "feeds[0].scopes[0]";
// for a missing one it ends in the missing name, as in "feeds[0].scopes". Errors at the top level
// have an empty path. Unknown members are checked first: the feed with "extra" also lacks scopes,
// yet the reported error is dataCorrupted and not keyNotFound.
TEST(ConnectorReadsTest, StrictReadingFailsWithTheRightError) {
  const struct {
    std::string_view name;
    std::string_view text;
    DecodingErrorKind kind;
    std::string_view path;
    std::string_view description;  // checked when not empty
  } cases[] = {
      {"unknown scope member", R"({"feeds":[{"connectorID":"g","scopes":[{"id":"1","name":"n","type":"x"}]}]})",
       DecodingErrorKind::dataCorrupted, "feeds[0].scopes[0]", "unknown key type"},
      {"unknown feed member", R"({"feeds":[{"connectorID":"g","scopes":[],"channel":"c"}]})",
       DecodingErrorKind::dataCorrupted, "feeds[0]", "unknown key channel"},
      {"unknown read member", R"({"feeds":[],"limit":3})", DecodingErrorKind::dataCorrupted, "", "unknown key limit"},
      {"unknown key wins over a missing one", R"({"connectorID":"g","extra":1})", DecodingErrorKind::dataCorrupted, "",
       "unknown key extra"},
      {"feed without scopes", R"({"feeds":[{"connectorID":"g"}]})", DecodingErrorKind::keyNotFound, "feeds[0].scopes",
       ""},
      {"read without feeds", R"({"focus":"x"})", DecodingErrorKind::keyNotFound, "feeds", ""},
      {"scope id a number", R"({"feeds":[{"connectorID":"g","scopes":[{"id":1,"name":"n"}]}]})",
       DecodingErrorKind::typeMismatch, "feeds[0].scopes[0].id", ""},
      {"feeds not an array", R"({"feeds":{}})", DecodingErrorKind::typeMismatch, "feeds", ""},
      {"focus a number", R"({"feeds":[],"focus":1})", DecodingErrorKind::typeMismatch, "focus", ""},
      {"not an object", R"([])", DecodingErrorKind::typeMismatch, "", ""},
  };
  // Each row has to fail, because error() is taken without first asking whether the read
  // succeeded. A row for a text that reads well belongs in a separate check.
  for (const auto& c : cases) {
    const json value = parsed(c.text);
    // The feed case with an extra member is read as a feed; the rest as reads.
    auto error = c.text.starts_with(R"({"connectorID")") ? connectorFeedFromJson(value).error()
                                                         : connectorReadFromJson(value).error();
    EXPECT_EQ(error.kind, c.kind) << c.name;
    EXPECT_EQ(error.path, c.path) << c.name;
    // An empty description means the wording is left open, which is used for the missing-key and
    // wrong-type rows.
    if (!c.description.empty()) {
      EXPECT_EQ(error.description, c.description) << c.name;
    }
  }
  // The smallest valid feed: only connectorID and scopes are required, so the failures above do
  // not come from the absent optional members.
  EXPECT_TRUE(connectorFeedFromJson(parsed(R"({"connectorID":"g","scopes":[]})")).has_value());
}

// The key is the connector id, followed by a colon and the account link if there is one. Two
// accounts of the same connector thus get different keys, while feeds of one connector without
// links share a key.
TEST(ConnectorReadsTest, FeedKeyAndEntry) {
  ConnectorFeed feed = gmailFeed();
  EXPECT_EQ(feed.key(), "gmail:https://mail.example/u/0");
  feed.accountLink.reset();
  EXPECT_EQ(feed.key(), "gmail");
  EXPECT_EQ(feed.entry(), ConnectorCatalog::entry("gmail"));
  // A feed may name a connector that the catalog does not have, so callers of entry() must expect
  // nullptr.
  feed.connectorID = "calendar";
  EXPECT_EQ(feed.entry(), nullptr);
}

// Precomposed and combining forms of the same name are equal, as canonical comparison demands.
TEST(ConnectorReadsTest, RecordsCompareTextsCanonicallyAndAbsentDiffersFromEmpty) {
  EXPECT_EQ((ConnectorScope{"1", "Caf\u00e9"}), (ConnectorScope{"1", "Cafe\u0301"}));
  ConnectorFeed a = gmailFeed();
  ConnectorFeed b = gmailFeed();
  b.accountName = "";
  EXPECT_NE(a, b);
  // Restoring the account name first leaves the scope order as the sole difference, which proves
  // that scopes compare as a list and not as a set.
  b.accountName = a.accountName;
  std::swap(b.scopes[0], b.scopes[1]);
  EXPECT_NE(a, b);
}

// Without a self account nothing is shown; the name "N" is not used as a substitute.
TEST(ConnectorReadsTest, AccountShownFollowsSelfAccount) {
  EXPECT_EQ(ConnectorAccount::make("L", "N", std::nullopt).shown, std::nullopt);
  EXPECT_EQ(ConnectorAccount::make("L", "N", "U1").shown, "U1");
}

TEST(ConnectorReadsTest, FailureRawTexts) {
  // A new failure must be added to the list and to this count. The assertion stops the test on a
  // wrong size, before front() and back() are read.
  ASSERT_EQ(kAllConnectorReadFailures.size(), 12u);
  for (ConnectorReadFailure failure : kAllConnectorReadFailures) {
    EXPECT_EQ(connectorReadFailureFromRawValue(rawValue(failure)), failure);
    EXPECT_EQ(connectorReadFailureFromJson(toJson(failure)), failure);
  }
  // Just the two ends of the list are pinned; the loop above checks that each text maps back to
  // its own value, whatever its position.
  EXPECT_EQ(rawValue(kAllConnectorReadFailures.front()), "unexpectedTool");
  EXPECT_EQ(rawValue(kAllConnectorReadFailures.back()), "logUnavailable");
  EXPECT_EQ(connectorReadFailureFromRawValue("connectorsignedout"), std::nullopt);
  EXPECT_EQ(connectorReadFailureFromJson(json("connectorsignedout")).error().kind,
            platform::JsonErrorKind::unknownValue);
}

}  // namespace
}  // namespace nuvaro::core
