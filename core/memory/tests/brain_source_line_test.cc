#include "core/memory/brain_source_line.h"

#include <functional>

#include <gtest/gtest.h>

#include "platform/crypto/sha256.h"
#include "platform/time/iso8601.h"

namespace nuvaro::core {
namespace {

using Json = nlohmann::json;

const platform::Date kNow = *platform::parseInternetDateTime("2025-06-18T10:00:00Z");

Json claimJson() {
  return Json{{"kind", "decision"},   {"actor", "self"},          {"statement", "見積もりは税込で出す"},
              {"topic", "見積もり"}, {"durability", "standing"}, {"applies_to", "company"}};
}

Json lineJson() {
  return Json{
      {"schema", "nuvaro.brain.source/1"},
      {"origin", {{"service", "codex"}, {"external_id", "session-42"}, {"version", 1}, {"occurred_at", "2025-06-18T09:00:00Z"}}},
      {"context", {{"company", "アクメ"}, {"purpose", "email_reply"}}},
      {"summary", "見積もりの出し方を決めた"},
      {"confidentiality", "normal"},
      {"claims", Json::array({claimJson()})},
  };
}

std::expected<BrainSource, BrainSourceError> decode(const Json& line) { return BrainSource::decodeLine(line.dump(), kNow); }

std::string chars(std::size_t count, std::string_view character = "あ") {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += character;
  return text;
}

TEST(BrainSourceLine, DecodesAValidLine) {
  const auto source = decode(lineJson());
  ASSERT_TRUE(source) << rawValue(source.error());
  EXPECT_EQ(source->origin, (BrainOrigin{"codex", "session-42", 1, kNow - 3600, false}));
  EXPECT_EQ(source->context.company, "アクメ");
  ASSERT_EQ(source->claims.size(), 1u);
  const BrainClaim& claim = source->claims.front();
  EXPECT_EQ(claim.reason, "");
  EXPECT_EQ(claim.premise, "");
  EXPECT_TRUE(claim.purposes.empty());
  EXPECT_FALSE(claim.adopted);
  EXPECT_FALSE(claim.supersedes);
  EXPECT_FALSE(claim.validUntil);
  EXPECT_EQ(source->contentHash.size(), 64u);
}

TEST(BrainSourceLine, ByteOrderMarkAndLineEndsAreTrimmed) {
  EXPECT_TRUE(BrainSource::decodeLine("\xEF\xBB\xBF" + lineJson().dump() + "\r\n", kNow));
  EXPECT_EQ(BrainSource::decodeLine("\n\r" + lineJson().dump() + "\n\xEF\xBB\xBF", kNow), decode(lineJson()));
}

// Each case changes the valid line; the first rule it breaks decides the error.
struct LineCase {
  std::string name;
  std::function<void(Json&)> change;
  std::optional<BrainSourceError> error;  // none: the line decodes
};

TEST(BrainSourceLine, RulesInTheirOrder) {
  using E = BrainSourceError;
  const std::string service33(33, 'a');
  const std::vector<LineCase> cases = {
      {"confidentiality 'secret'", [](Json& j) { j["confidentiality"] = "secret"; }, E::malformed},
      {"kind 'Decision'", [](Json& j) { j["claims"][0]["kind"] = "Decision"; }, E::malformed},
      {"summary missing", [](Json& j) { j.erase("summary"); }, E::malformed},
      {"summary null", [](Json& j) { j["summary"] = nullptr; }, E::malformed},
      {"claims not an array", [](Json& j) { j["claims"] = Json::object(); }, E::malformed},
      {"claim not an object", [](Json& j) { j["claims"][0] = "x"; }, E::malformed},
      {"version 2.5", [](Json& j) { j["origin"]["version"] = 2.5; }, E::malformed},
      {"version true", [](Json& j) { j["origin"]["version"] = true; }, E::malformed},
      {"version text", [](Json& j) { j["origin"]["version"] = "1"; }, E::malformed},
      {"version beyond int64", [](Json& j) { j["origin"]["version"] = 1e19; }, E::malformed},
      {"version 2.0", [](Json& j) { j["origin"]["version"] = 2.0; }, std::nullopt},
      {"derived 'yes'", [](Json& j) { j["origin"]["derived"] = "yes"; }, E::malformed},
      {"derived null", [](Json& j) { j["origin"]["derived"] = nullptr; }, std::nullopt},
      {"unknown purpose", [](Json& j) { j["claims"][0]["purposes"] = {"chat", "Chat"}; }, E::malformed},
      {"null purpose", [](Json& j) { j["claims"][0]["purposes"] = {nullptr}; }, E::malformed},
      {"counterpart not an object", [](Json& j) { j["context"]["counterpart"] = "山田"; }, E::malformed},
      {"schema /2 beats a bad service", [](Json& j) { j["schema"] = "nuvaro.brain.source/2"; j["origin"]["service"] = "Codex"; }, E::schema},
      {"service 'Codex'", [](Json& j) { j["origin"]["service"] = "Codex"; }, E::invalidOrigin},
      {"service 'my_tool'", [](Json& j) { j["origin"]["service"] = "my_tool"; }, E::invalidOrigin},
      {"service empty", [](Json& j) { j["origin"]["service"] = ""; }, E::invalidOrigin},
      {"service of 33", [&](Json& j) { j["origin"]["service"] = service33; }, E::invalidOrigin},
      {"service 'my-tool-2'", [](Json& j) { j["origin"]["service"] = "my-tool-2"; }, std::nullopt},
      {"version 0", [](Json& j) { j["origin"]["version"] = 0; }, E::invalidOrigin},
      {"version -1", [](Json& j) { j["origin"]["version"] = -1; }, E::invalidOrigin},
      {"external id of 257", [](Json& j) { j["origin"]["external_id"] = std::string(257, 'x'); }, E::invalidOrigin},
      {"external id empty", [](Json& j) { j["origin"]["external_id"] = ""; }, E::invalidOrigin},
      {"external id with a prefix", [](Json& j) { j["origin"]["external_id"] = "id sk-abc"; }, E::secret},
      {"external id mixed 60", [](Json& j) { j["origin"]["external_id"] = "Ab1" + std::string(57, 'q'); }, std::nullopt},
      {"bad id beats bad time", [](Json& j) { j["origin"]["version"] = 0; j["origin"]["occurred_at"] = "x"; }, E::invalidOrigin},
      {"date only", [](Json& j) { j["origin"]["occurred_at"] = "2025-06-18"; }, E::invalidTime},
      {"space for T", [](Json& j) { j["origin"]["occurred_at"] = "2025-06-18 10:00:00"; }, E::invalidTime},
      {"no zone", [](Json& j) { j["origin"]["occurred_at"] = "2025-06-18T10:00:00"; }, E::invalidTime},
      {"fraction", [](Json& j) { j["origin"]["occurred_at"] = "2025-06-18T10:00:00.250Z"; }, std::nullopt},
      {"offset", [](Json& j) { j["origin"]["occurred_at"] = "2025-06-18T19:00:00+09:00"; }, std::nullopt},
      {"just under a day ahead", [](Json& j) { j["origin"]["occurred_at"] = "2025-06-19T09:59:59Z"; }, std::nullopt},
      {"a day ahead", [](Json& j) { j["origin"]["occurred_at"] = "2025-06-19T10:00:00Z"; }, E::futureTime},
      {"long ago", [](Json& j) { j["origin"]["occurred_at"] = "2001-01-01T00:00:00Z"; }, std::nullopt},
      {"future beats a bad context", [](Json& j) { j["origin"]["occurred_at"] = "2026-01-01T00:00:00Z"; j["context"]["company"] = ""; }, E::futureTime},
      {"project without company", [](Json& j) { j["context"].erase("company"); j["context"]["project"] = "P"; }, E::projectWithoutCompany},
      {"blank company before the project test", [](Json& j) { j["context"]["company"] = "   "; j["context"]["project"] = "P"; }, E::tooLong},
      {"project of 81 without company", [](Json& j) { j["context"].erase("company"); j["context"]["project"] = chars(81); }, E::tooLong},
      {"company of 80", [](Json& j) { j["context"]["company"] = chars(80); }, std::nullopt},
      {"company of 80 after normalising", [](Json& j) { j["context"]["company"] = "  " + chars(80) + "  "; }, std::nullopt},
      {"company with a key", [](Json& j) { j["context"]["company"] = "sk-x"; }, E::secret},
      {"empty counterpart name", [](Json& j) { j["context"]["counterpart"] = {{"name", " "}}; }, E::tooLong},
      {"summary of 400", [](Json& j) { j["summary"] = chars(400); }, std::nullopt},
      {"summary of 400 clusters", [](Json& j) { j["summary"] = chars(400, "👍🏽"); }, std::nullopt},
      {"summary of 401", [](Json& j) { j["summary"] = chars(401); }, E::tooLong},
      {"summary empty", [](Json& j) { j["summary"] = ""; }, E::tooLong},
      {"21 claims", [](Json& j) { for (int i = 0; i < 20; ++i) j["claims"].push_back(claimJson()); }, E::tooLong},
      {"0 claims", [](Json& j) { j["claims"] = Json::array(); }, std::nullopt},
      {"secret summary beats a long claim", [](Json& j) { j["summary"] = "sk-x"; j["claims"][0]["topic"] = chars(41); }, E::secret},
      {"statement of 280", [](Json& j) { j["claims"][0]["statement"] = chars(280); }, std::nullopt},
      {"statement of 281", [](Json& j) { j["claims"][0]["statement"] = chars(281); }, E::tooLong},
      {"statement empty", [](Json& j) { j["claims"][0]["statement"] = ""; }, E::tooLong},
      {"topic of 41", [](Json& j) { j["claims"][0]["topic"] = chars(41); }, E::tooLong},
      {"reason empty", [](Json& j) { j["claims"][0]["reason"] = ""; }, std::nullopt},
      {"premise of 281", [](Json& j) { j["claims"][0]["premise"] = chars(281); }, E::tooLong},
      {"secret premise", [](Json& j) { j["claims"][0]["premise"] = "ghp_x"; }, E::secret},
      {"secret beats missing target", [](Json& j) { j["claims"][0]["reason"] = "ghp_x"; j["claims"][0]["applies_to"] = "project"; }, E::secret},
      {"project claim without project", [](Json& j) { j["claims"][0]["applies_to"] = "project"; }, E::missingTarget},
      {"counterpart claim without counterpart", [](Json& j) { j["claims"][0]["applies_to"] = "counterpart"; }, E::missingTarget},
      {"global claim without company", [](Json& j) { j["context"].erase("company"); j["claims"][0]["applies_to"] = "global"; }, std::nullopt},
      {"missing target beats a bad time", [](Json& j) { j["claims"][0]["applies_to"] = "project"; j["claims"][0]["valid_until"] = "soon"; }, E::missingTarget},
      {"valid_until 'soon'", [](Json& j) { j["claims"][0]["valid_until"] = "soon"; }, E::invalidTime},
      {"second claim refused", [](Json& j) { Json c = claimJson(); c["topic"] = ""; j["claims"].push_back(c); }, E::tooLong},
  };
  for (const LineCase& c : cases) {
    Json line = lineJson();
    c.change(line);
    const auto result = decode(line);
    if (c.error) {
      if (result) {
        ADD_FAILURE() << c.name << " decoded";
      } else {
        EXPECT_EQ(result.error(), *c.error) << c.name << ": " << rawValue(result.error());
      }
    } else {
      EXPECT_TRUE(result) << c.name << ": " << rawValue(result.error());
    }
  }
}

TEST(BrainSourceLine, TextsThatAreNoLine) {
  const struct {
    std::string text;
    BrainSourceError error;
  } cases[] = {
      {"\xFF{}", BrainSourceError::notUTF8},
      {"{\"summary\":\"\xC3\"}", BrainSourceError::notUTF8},
      {"{}", BrainSourceError::malformed},
      {"[]", BrainSourceError::malformed},
      {"5", BrainSourceError::malformed},
      {"", BrainSourceError::malformed},
      {"{\"schema\":", BrainSourceError::malformed},
      {std::string(100000, '[') + std::string(100000, ']'), BrainSourceError::malformed},
  };
  for (const auto& c : cases) {
    const auto result = BrainSource::decodeLine(c.text, kNow);
    ASSERT_FALSE(result) << c.text.substr(0, 20);
    EXPECT_EQ(result.error(), c.error) << c.text.substr(0, 20);
  }
}

TEST(BrainSourceLine, DeepOrHugeUnknownMembersAreRefusedWithoutCrashing) {
  Json deep = lineJson();
  std::string nested = std::string(50000, '[') + std::string(50000, ']');
  std::string text = deep.dump();
  text.insert(1, "\"extra\":" + nested + ",");
  EXPECT_EQ(BrainSource::decodeLine(text, kNow).error(), BrainSourceError::malformed);

  Json huge = lineJson();
  huge["padding"] = std::string(BrainSourceLine::maxLineBytes, 'x');
  EXPECT_EQ(decode(huge).error(), BrainSourceError::malformed);
}

TEST(BrainSourceLine, NamesAreNormalisedAndCounterpartsInheritTheCompany) {
  Json line = lineJson();
  line["context"] = {{"company", "ＡＣＭＥ　株式会社"}, {"counterpart", {{"name", " 山田\u3000 太郎 "}}}, {"purpose", "chat"}};
  const auto source = decode(line);
  ASSERT_TRUE(source);
  EXPECT_EQ(source->context.company, "ACME 株式会社");
  EXPECT_EQ(source->context.counterpart, (BrainPerson{"山田 太郎", "ACME 株式会社"}));

  line["context"]["counterpart"]["company"] = nullptr;  // null is absent
  line["claims"][0]["applies_to"] = "counterpart";
  const auto inherited = decode(line);
  ASSERT_TRUE(inherited);
  EXPECT_EQ(inherited->context.counterpart->company, "ACME 株式会社");
  line["context"].erase("company");
  const auto without = decode(line);
  ASSERT_TRUE(without);
  EXPECT_EQ(without->context.counterpart->company, std::nullopt);
}

TEST(BrainSourceLine, ClaimTextsStayAsWritten) {
  Json line = lineJson();
  line["claims"][0]["statement"] = "  ＡＢＣ  ";
  line["claims"][0]["valid_until"] = "2025-07-01T00:00:00+09:00";
  line["claims"][0]["adopted"] = false;
  line["claims"][0]["purposes"] = {"chat", "email_reply"};
  const auto source = decode(line);
  ASSERT_TRUE(source);
  const BrainClaim& claim = source->claims.front();
  EXPECT_EQ(claim.statement, "  ＡＢＣ  ");
  EXPECT_EQ(claim.validUntil, platform::parseInternetDateTime("2025-06-30T15:00:00Z"));
  EXPECT_EQ(claim.adopted, false);
  EXPECT_EQ(claim.purposes, (std::vector<BrainPurpose>{BrainPurpose::chat, BrainPurpose::emailReply}));
}

// --- Content hash ---

std::string hashOf(const std::string& text) {
  const auto source = BrainSource::decodeLine(text, kNow);
  EXPECT_TRUE(source) << text;
  return source ? source->contentHash : std::string();
}

TEST(BrainSourceContentHash, HashesTheSortedCompactLineWithSlashesEscaped) {
  const std::string line =
      R"({ "summary" : "S/1 \"q\"\t\u0001é", "schema":"nuvaro.brain.source/1", "confidentiality":"normal",)"
      R"( "origin":{"version":1.0,"service":"codex","external_id":"a/b","occurred_at":"2025-06-18T10:00:00Z"},)"
      R"( "context":{"purpose":"chat","company":"Acme","project":null},)"
      R"( "claims":[{"kind":"decision","actor":"self","statement":"使う","topic":"t","durability":"standing",)"
      R"( "applies_to":"company","supersedes":false,"reason":null}] })";
  const std::string hashed =
      R"({"claims":[{"actor":"self","applies_to":"company","durability":"standing","kind":"decision",)"
      R"("statement":"使う","supersedes":false,"topic":"t"}],"confidentiality":"normal",)"
      R"("context":{"company":"Acme","purpose":"chat"},)"
      R"("origin":{"external_id":"a\/b","occurred_at":"2025-06-18T10:00:00Z","service":"codex","version":1},)"
      R"("schema":"nuvaro.brain.source\/1","summary":"S\/1 \"q\"\t\u0001é"})";
  EXPECT_EQ(hashOf(line), platform::sha256Hex(hashed));
}

TEST(BrainSourceContentHash, EveryOptionalMemberIsHashedUnderItsKey) {
  const std::string line =
      R"({"schema":"nuvaro.brain.source/1","summary":"s","confidentiality":"customer_confidential",)"
      R"("origin":{"service":"codex","external_id":"x","version":3,"occurred_at":"2025-06-18T09:00:00Z","derived":true},)"
      R"("context":{"purpose":"chat","company":"A","project":"P","counterpart":{"name":"N","company":"C"}},)"
      R"("claims":[{"kind":"correction","actor":"ai","statement":"st","reason":"r","topic":"t","durability":"this_time",)"
      R"("applies_to":"counterpart","purposes":["other","chat"],"valid_until":"2025-07-01T00:00:00Z","adopted":false,)"
      R"("supersedes":true,"premise":"pr"}]})";
  const std::string hashed =
      R"({"claims":[{"actor":"ai","adopted":false,"applies_to":"counterpart","durability":"this_time","kind":"correction",)"
      R"("premise":"pr","purposes":["other","chat"],"reason":"r","statement":"st","supersedes":true,"topic":"t",)"
      R"("valid_until":"2025-07-01T00:00:00Z"}],"confidentiality":"customer_confidential",)"
      R"("context":{"company":"A","counterpart":{"company":"C","name":"N"},"project":"P","purpose":"chat"},)"
      R"("origin":{"derived":true,"external_id":"x","occurred_at":"2025-06-18T09:00:00Z","service":"codex","version":3},)"
      R"("schema":"nuvaro.brain.source\/1","summary":"s"})";
  EXPECT_EQ(hashOf(line), platform::sha256Hex(hashed));
}

TEST(BrainSourceContentHash, DependsOnlyOnDecodedValues) {
  const Json base = lineJson();
  const std::string baseHash = hashOf(base.dump());

  // nlohmann sorts members when it writes, so another order is written by hand.
  const std::string spaced =
      "{ \"claims\" : " + base["claims"].dump(2) + ",\n \"summary\": " + base["summary"].dump() +
      ", \"context\": " + base["context"].dump() + ", \"origin\": " + base["origin"].dump(4) +
      ", \"confidentiality\": \"normal\", \"schema\": \"nuvaro.brain.source/1\" }";
  EXPECT_EQ(hashOf(spaced), baseHash);

  Json unknown = base;
  unknown["note"] = "x";
  unknown["claims"][0]["extra"] = {1, 2};
  EXPECT_EQ(hashOf(unknown.dump()), baseHash);

  Json nulls = base;
  nulls["origin"]["derived"] = nullptr;
  nulls["context"]["project"] = nullptr;
  nulls["claims"][0]["premise"] = nullptr;
  EXPECT_EQ(hashOf(nulls.dump()), baseHash);

  const std::vector<std::function<void(Json&)>> changes = {
      [](Json& j) { j["origin"]["derived"] = false; },
      [](Json& j) { j["claims"][0]["purposes"] = Json::array(); },
      [](Json& j) { j["claims"][0]["reason"] = ""; },
      [](Json& j) { j["context"]["company"] = "アクメ "; },  // normalises the same, hashes differently
      [](Json& j) { j["origin"]["version"] = 2; },
      [](Json& j) { j["summary"] = "見積もりの出し方を決めた。"; },
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    Json changed = base;
    changes[i](changed);
    EXPECT_NE(hashOf(changed.dump()), baseHash) << i;
  }
}

TEST(BrainSourceContentHash, EmptyPurposesEqualClaimsButDifferentHashes) {
  Json withEmpty = lineJson();
  withEmpty["claims"][0]["purposes"] = Json::array();
  const auto a = decode(lineJson());
  const auto b = decode(withEmpty);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->claims, b->claims);
  EXPECT_NE(a->contentHash, b->contentHash);
}

}  // namespace
}  // namespace nuvaro::core
