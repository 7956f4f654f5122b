/*
 * Checks both halves of the in-app tool contract: the published names, descriptions and schemas,
 * and the parser that turns a tool name and JSON text into typed arguments. The catalog test
 * compares the entries with a fixed list, so a reworded description or a moved entry fails it. The
 * parser tests run refused calls through a table and accepted ones through payload(), which calls
 * parsed() and then unpacks the variant. Nothing here opens a store; the tests work on strings and
 * values alone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "retrieval/tools/in_app_tool_catalog.h"
#include "retrieval/tools/tool_invocation.h"

namespace nuvaro::retrieval {
namespace {

TEST(InAppToolCatalogTest, TenToolsWithTheirDescriptionsInOrder) {
  const std::vector<std::pair<std::string, std::string>> expected{
      {"search",
       "発言を言葉で探す（いちばん広く使える）。相手や会社の名前も terms に入れてよい。語が一致しない言い換えも探すときは order に relevance。"},
      {"getContext", "number の発言の前後の発言を読む。"},
      {"listSessions",
       "期間・相手で会話の一覧（日時・題・相手・話題）。相手の欄は空のことが多いので、0件なら search の terms に相手の名前を入れて探し直す。一覧には number が無いので、中身は getSession で読む。"},
      {"getSession", "会話の要約・出来事・やることを読む。"},
      {"listActionItems", "自分がやると言ったこと（やること）の一覧。"},
      {"listEvents",
       "会話で決まったこと・予定・事実の一覧。会社・人・案件の名前で探すときや、何が決まったか・誰から誰に／いくらからいくらに変わったかを聞かれたときはこれを使い、includeSuperseded を true にする（変わったものは changedFrom に前の文）。何日の予定かで探すときは period にその日、periodOf に target。"},
      {"count", "言葉を含む発言と会話の数を数える（数は必ずこれで出す）。"},
      {"searchNotes",
       "ユーザーが書いたノート・会話のノート・添付ファイルの中身を言葉で探す。資料やメモに書いたことを聞かれたらこれも使う。"},
      {"getNote", "ノートか会話のノートの全文と添付の一覧を読む。note か session のどちらか一つ。"},
      {"getAttachmentText", "添付ファイルから読み取った文字を読む（1 回 12,000 字まで、続きは nextOffset を offset に）。"},
  };
  const auto entries = ToolCatalog::entries();
  // Stops the test on a mismatch, because the loop indexes expected by positions in entries and an
  // extra entry would read past its end.
  ASSERT_EQ(entries.size(), expected.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].name, expected[i].first);
    EXPECT_EQ(entries[i].description, expected[i].second) << entries[i].name;
    // ordered_json keeps the keys as they stand in the text. A plain nlohmann::json sorts them, so
    // the check on the first key would pass whatever order the schema was written in.
    const auto schema = nlohmann::ordered_json::parse(entries[i].schemaJSON);
    // Two keys leave no room for a "required" list. A schema therefore doesn't say that getContext
    // needs number; the parser enforces that, as the table of failures below shows.
    ASSERT_EQ(schema.size(), 2u) << entries[i].name;
    EXPECT_EQ(schema.begin().key(), "properties");
    EXPECT_EQ(schema["type"], "object");
  }
  // Compared as whole text, so the alphabetical order of the properties (after, before, number)
  // and the lack of spaces are part of what is fixed.
  EXPECT_EQ(entries[1].schemaJSON,
            R"({"properties":{"after":{"description":"後の件数（既定 5）","type":"integer"},)"
            R"("before":{"description":"前の件数（既定 5）","type":"integer"},)"
            R"("number":{"description":"結果にある発言の number","type":"integer"}},"type":"object"})");
  // The enum offers open and done only, yet the parser also takes "dismissed", as a later test
  // shows.
  EXPECT_EQ(entries[4].schemaJSON,
            R"({"properties":{"counterpart":{"description":"相手","type":"string"},)"
            R"("period":{"description":"期間。「先週」「9月30日」「2026-09-01..2026-09-30」のような言い方のまま","type":"string"},)"
            R"("status":{"description":"open はまだ、done は済み","enum":["open","done"],"type":"string"}},"type":"object"})");
  EXPECT_NE(entries[0].schemaJSON.find(R"("terms":{"description":"探す言葉（1〜3個）","items":{"type":"string"},"type":"array"})"),
            std::string::npos);
  EXPECT_NE(entries[5].schemaJSON.find(R"("includeSuperseded":{"description":"変えられた前の出来事も含める","type":"boolean"})"),
            std::string::npos);
}

using Kind = ToolError::Kind;

// The invocation of a call that must parse.
ToolInvocation parsed(std::string_view name, std::string_view arguments) {
  auto invocation = ToolInvocation::parse(name, arguments);
  // A fatal ASSERT needs a function returning void, so a failed parse is recorded with EXPECT and
  // an empty invocation goes back to the caller.
  EXPECT_TRUE(invocation.has_value()) << name << " " << arguments;
  return invocation.value_or(ToolInvocation{});
}

// T names the argument type the tool should produce. get_if gives null when the variant holds
// another type; the test then fails but continues with a default T. The result is a copy, since
// the invocation dies with this function.
template <class T>
T payload(std::string_view name, std::string_view arguments) {
  const ToolInvocation invocation = parsed(name, arguments);
  const T* value = std::get_if<T>(&invocation.value);
  EXPECT_NE(value, nullptr) << name;
  return value ? *value : T{};
}

TEST(ToolInvocationTest, FailuresAreArgumentsOrUnknownToolErrors) {
  // The wrapper takes 12 characters, 10 for {"terms":" and 2 for the closing "}, so 3,988 letters
  // make exactly 4,000, the longest text shown to be accepted. One more letter makes the 4,001
  // that is refused.
  const std::string exactly4000 = R"({"terms":")" + std::string(4000 - 12, 'a') + R"("})";
  ASSERT_EQ(exactly4000.size(), 4000u);
  EXPECT_TRUE(ToolInvocation::parse("search", exactly4000).has_value());
  const std::string over = R"({"terms":")" + std::string(4001 - 12, 'a') + R"("})";
  // Some rows fix the order of the checks. "Nope" with the overlong text gives an arguments error,
  // so length is tested before the name; "Search" with [] does too, so the object check also
  // precedes the name lookup. With {} the same name reaches the lookup and fails there, because
  // names are case sensitive.
  const struct {
    std::string name;
    std::string arguments;
    Kind kind;
  } cases[] = {
      {"search", over, Kind::arguments},
      {"Nope", over, Kind::arguments},
      {"Search", "{}", Kind::unknownTool},
      {"Search", "[]", Kind::arguments},
      {"search", "", Kind::arguments},
      {"search", R"({"terms":7})", Kind::arguments},
      {"search", R"({"terms":["a",1]})", Kind::arguments},
      {"search", R"({"limit":12.5})", Kind::arguments},
      {"search", R"({"limit":true})", Kind::arguments},
      {"search", R"({"limit":" 12"})", Kind::arguments},
      {"search", R"({"limit":"+-12"})", Kind::arguments},
      {"search", R"({"limit":1e19})", Kind::arguments},
      {"search", R"({"limit":9223372036854775808})", Kind::arguments},
      {"search", R"({"limit":"9223372036854775808"})", Kind::arguments},
      {"search", R"({"order":"Relevance"})", Kind::arguments},
      {"listEvents", R"({"includeSuperseded":1})", Kind::arguments},
      {"listEvents", R"({"periodOf":"when"})", Kind::arguments},
      {"listActionItems", R"({"status":"later"})", Kind::arguments},
      {"getContext", R"({"before":2})", Kind::arguments},
      {"getSession", R"({"session":""})", Kind::arguments},
      {"getNote", "{}", Kind::arguments},
      {"getNote", R"({"note":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","session":"S1"})", Kind::arguments},
      {"getNote", R"({"note":"not-a-uuid"})", Kind::arguments},
      {"getAttachmentText", R"({"offset":3})", Kind::arguments},
  };
  for (const auto& c : cases) {
    auto invocation = ToolInvocation::parse(c.name, c.arguments);
    ASSERT_FALSE(invocation.has_value()) << c.name << " " << c.arguments.substr(0, 60);
    // Compares the whole error with the one toolError builds for that kind, not just the kind. The
    // arguments are cut to 60 characters so that the 4,001-character rows don't flood the output.
    EXPECT_EQ(invocation.error(), toolError(c.kind)) << c.name << " " << c.arguments.substr(0, 60);
  }
}

TEST(ToolInvocationTest, LenientReadersAndInAppDefaults) {
  const std::vector<std::string> words{"東京", "会議", "予算"};
  // A plain string is split into terms at commas, Japanese commas, and ordinary or full-width
  // spaces.
  EXPECT_EQ(payload<SearchArguments>("search", R"({"terms":"東京, 会議　予算"})").terms, words);
  EXPECT_EQ(payload<SearchArguments>("search", R"({"terms":"東京、会議 予算"})").terms, words);
  // A string that itself holds a JSON array is decoded instead of split, so the comma inside "a,
  // b" survives.
  EXPECT_EQ(payload<SearchArguments>("search", R"({"terms":"[\"a, b\",\"c\"]"})").terms,
            (std::vector<std::string>{"a, b", "c"}));
  // Whole numbers are accepted as a number or as text, with a plus sign or a zero fraction. 12.5,
  // " 12" and "+-12" are among the refused rows above.
  for (const char* limit : {"12", "\"12\"", "12.0", "\"+12\""}) {
    EXPECT_EQ(payload<SearchArguments>("search", std::string(R"({"limit":)") + limit + "}").limit, 12) << limit;
  }
  // For optional fields null and "" count as absent, and an unknown key is passed over. A required
  // field differs: getSession refuses an empty session.
  const auto defaults = payload<SearchArguments>("search", R"({"limit":null,"order":"","extra":[1]})");
  EXPECT_EQ(defaults, (SearchArguments{.order = SearchOrder::time, .limit = 10}));
  // The lowest 64-bit value passes unchanged, so the parser doesn't clamp limits; raising a
  // negative one is left to the tool that uses it.
  EXPECT_EQ(payload<SearchArguments>("search", R"({"limit":"-9223372036854775808"})").limit, INT64_MIN);

  // The text "TRUE" is read as a boolean whatever its case, whereas the number 1 is refused.
  EXPECT_TRUE(payload<EventArguments>("listEvents", R"({"includeSuperseded":"TRUE"})").includeSuperseded);
  EXPECT_EQ(payload<EventArguments>("listEvents", R"({"periodOf":"target"})").periodOf, EventDateBasis::target);
  // Leaving out before and after gives 5 for each, the default the schema describes.
  EXPECT_EQ(payload<ToolInvocation::Context>("getContext", R"({"number":"7"})"), (ToolInvocation::Context{7, 5, 5}));
  const auto session = payload<SessionArguments>("getSession", R"({"session":"S1"})");
  // Segments are not among the default parts, so a caller has to ask for them by name.
  EXPECT_EQ(session.include, (std::set<SessionPart>{SessionPart::summary, SessionPart::actionItems, SessionPart::events}));
  // The parser fills in the owner as me. A default-built ActionItemArguments passed straight to
  // the tool has no such filter and lists other people's items too.
  EXPECT_EQ(payload<ActionItemArguments>("listActionItems", "{}"),
            (ActionItemArguments{.status = std::nullopt, .owner = core::ActionOwner::me}));
  EXPECT_EQ(payload<ActionItemArguments>("listActionItems", R"({"status":"dismissed"})").status,
            core::ActionStatus::dismissed);
  const auto note = payload<NoteArguments>("getNote", R"({"note":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f"})");
  // The UUID is compared as a value, so lower-case input equals the upper-case form.
  EXPECT_EQ(note.noteID, platform::UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"));
  EXPECT_EQ(payload<NoteSearchArguments>("searchNotes", "{}").limit, 10);
  EXPECT_EQ(payload<AttachmentTextArguments>("getAttachmentText",
                                             R"({"attachment":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"})")
                .offset,
            0);
}

}  // namespace
}  // namespace nuvaro::retrieval
