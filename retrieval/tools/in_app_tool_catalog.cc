/*
 * Builds the fixed list of tools offered to a model, each with a name, a Japanese description and
 * a JSON schema for its arguments. The tools are declared as plain data in catalogTools;
 * buildEntries walks them in order, copies the texts and has schemaText serialize the arguments,
 * one propertySchema result per argument. ToolCatalog::entries runs this once and then hands out
 * views of the same vector. Rewording or adding a tool means editing the data alone, unless an
 * argument needs a new Form.
 */
#include "retrieval/tools/in_app_tool_catalog.h"

#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/json/writer.h"

namespace nuvaro::retrieval {
namespace {

// Selects the JSON type in propertySchema. A new value needs a case there, or its schema comes out
// with a description and no type.
enum class Form { text, integer, boolean, choice, textList };

struct Property {
  std::string_view name;
  Form form;
  std::string_view description;
  // Read for Form::choice only; the default lets other properties leave it out of their braces.
  std::vector<std::string_view> choices = {};
};

struct Tool {
  std::string_view name;
  std::string_view description;
  std::vector<Property> properties;
};

// Shared by five tools so that they describe a period alike. It asks for the phrase as worded,
// which is why the form is plain text and not a date.
constexpr std::string_view kPeriod = "期間。「先週」「9月30日」「2026-09-01..2026-09-30」のような言い方のまま";

// The descriptions also tell the model how to chain tools by field name, such as passing a noteID
// from searchNotes to getNote. Defaults and limits in them, such as 10 results, are wording only
// and never become schema values, so they must be kept in step with the tools by hand.
std::vector<Tool> catalogTools() {
  return {
      {"search",
       "発言を言葉で探す（いちばん広く使える）。相手や会社の名前も terms に入れてよい。語が一致しない言い換えも探すときは order "
       "に relevance。",
       {{"terms", Form::textList, "探す言葉（1〜3個）"},
        {"period", Form::text, kPeriod},
        {"counterpart", Form::text, "相手の会社や人"},
        {"speakerName", Form::text, "話した人の名前"},
        {"order", Form::choice, "time は新しい順、relevance は関連順", {"time", "relevance"}},
        {"limit", Form::integer, "件数（既定 10）"}}},
      {"getContext",
       "number の発言の前後の発言を読む。",
       {{"number", Form::integer, "結果にある発言の number"},
        {"before", Form::integer, "前の件数（既定 5）"},
        {"after", Form::integer, "後の件数（既定 5）"}}},
      {"listSessions",
       "期間・相手で会話の一覧（日時・題・相手・話題）。相手の欄は空のことが多いので、0件なら search の terms "
       "に相手の名前を入れて探し直す。一覧には number が無いので、中身は getSession で読む。",
       {{"period", Form::text, kPeriod}, {"counterpart", Form::text, "相手"}, {"topic", Form::text, "話題の言葉"}}},
      {"getSession",
       "会話の要約・出来事・やることを読む。",
       {{"session", Form::text, "会話の ID（listSessions や search の結果の session）"}}},
      {"listActionItems",
       "自分がやると言ったこと（やること）の一覧。",
       {{"status", Form::choice, "open はまだ、done は済み", {"open", "done"}},
        {"period", Form::text, kPeriod},
        {"counterpart", Form::text, "相手"}}},
      {"listEvents",
       "会話で決まったこと・予定・事実の一覧。会社・人・案件の名前で探すときや、何が決まったか・誰から誰に／いくらからいくらに変わっ"
       "たかを聞かれたときはこれを使い、includeSuperseded を true にする（変わったものは changedFrom に前の文）。何日の予定かで"
       "探すときは period にその日、periodOf に target。",
       {{"name", Form::text, "人・会社・案件の名前"},
        {"term", Form::text, "出来事の文に含む言葉"},
        {"period", Form::text, kPeriod},
        {"periodOf", Form::choice, "said は言った日、target は指す日", {"said", "target"}},
        {"includeSuperseded", Form::boolean, "変えられた前の出来事も含める"}}},
      {"count",
       "言葉を含む発言と会話の数を数える（数は必ずこれで出す）。",
       {{"terms", Form::textList, "数える言葉"}, {"period", Form::text, kPeriod}, {"counterpart", Form::text, "相手"}}},
      {"searchNotes",
       "ユーザーが書いたノート・会話のノート・添付ファイルの中身を言葉で探す。資料やメモに書いたことを聞かれたらこれも使う。",
       {{"terms", Form::textList, "探す言葉（1〜3個）"},
        {"counterpart", Form::text,
         "相手の会社やチームの名前だけ（人の名前は入れない）。同じ名前の別の会社の人を混ぜないときに入れる"},
        {"limit", Form::integer, "件数（既定 10）"}}},
      {"getNote",
       "ノートか会話のノートの全文と添付の一覧を読む。note か session のどちらか一つ。",
       {{"note", Form::text, "ノートの ID（searchNotes の結果の noteID）"},
        {"session", Form::text, "会話の ID（会話のノートを読むとき）"}}},
      {"getAttachmentText",
       "添付ファイルから読み取った文字を読む（1 回 12,000 字まで、続きは nextOffset を offset に）。",
       {{"attachment", Form::text, "添付の ID（getNote の attachments の attachmentID）"},
        {"offset", Form::integer, "読み始める位置（既定 0）"}}},
  };
}

nlohmann::json propertySchema(const Property& property) {
  nlohmann::json schema{{"description", std::string(property.description)}};
  switch (property.form) {
    case Form::text:
      schema["type"] = "string";
      break;
    case Form::integer:
      schema["type"] = "integer";
      break;
    case Form::boolean:
      schema["type"] = "boolean";
      break;
    case Form::choice: {
      // A choice is a string narrowed by "enum": order lists "time" then "relevance", in declared
      // order, with type "string".
      schema["type"] = "string";
      nlohmann::json choices = nlohmann::json::array();
      for (std::string_view choice : property.choices) choices.push_back(std::string(choice));
      schema["enum"] = std::move(choices);
      break;
    }
    case Form::textList:
      schema["type"] = "array";
      schema["items"] = nlohmann::json{{"type", "string"}};
      break;
  }
  return schema;
}

std::string schemaText(const Tool& tool) {
  nlohmann::json properties = nlohmann::json::object();
  for (const Property& property : tool.properties) properties[std::string(property.name)] = propertySchema(property);
  // No "required" list is written, so the schema itself leaves every argument optional.
  const nlohmann::json schema{{"type", "object"}, {"properties", std::move(properties)}};
  // A schema that cannot be written becomes an empty object, so the tool stays in the catalog but
  // without described arguments.
  return platform::writeJson(schema).value_or("{}");
}

std::vector<ToolCatalog::Entry> buildEntries() {
  std::vector<ToolCatalog::Entry> entries;
  for (const Tool& tool : catalogTools()) {
    entries.push_back({std::string(tool.name), std::string(tool.description), schemaText(tool)});
  }
  return entries;
}

}  // namespace

std::span<const ToolCatalog::Entry> ToolCatalog::entries() {
  // Initialized on the first call, once even if threads race, and not changed afterwards, so
  // returned spans stay valid until static destruction.
  static const std::vector<Entry> entries = buildEntries();
  return entries;
}

}  // namespace nuvaro::retrieval
