#include "core/memory/brain_source.h"

#include <unordered_set>

#include <gtest/gtest.h>

#include "core/memory/brain_name.h"

namespace nuvaro::core {
namespace {

template <class Enum, std::size_t N, class FromRaw>
void expectRoundTrips(const platform::RawValueTable<Enum, N>& table, FromRaw fromRaw) {
  for (const auto& [value, text] : table) {
    EXPECT_EQ(fromRaw(text), value) << text;
    EXPECT_EQ(rawValue(value), text);
  }
}

TEST(BrainVocabulary, RawTextsRoundTripExactly) {
  expectRoundTrips(kBrainKindRawValues, brainKindFromRawValue);
  expectRoundTrips(kBrainActorRawValues, brainActorFromRawValue);
  expectRoundTrips(kBrainDurabilityRawValues, brainDurabilityFromRawValue);
  expectRoundTrips(kBrainAppliesToRawValues, brainAppliesToFromRawValue);
  expectRoundTrips(kBrainPurposeRawValues, brainPurposeFromRawValue);
  expectRoundTrips(kBrainConfidentialityRawValues, brainConfidentialityFromRawValue);
  expectRoundTrips(kBrainSourceErrorRawValues, brainSourceErrorFromRawValue);
  for (std::string_view text : {"This_Time", "this-time", " standing", ""}) EXPECT_FALSE(brainDurabilityFromRawValue(text)) << text;
  EXPECT_EQ(rawValue(BrainSourceError::projectWithoutCompany), "project_without_company");
  EXPECT_EQ(rawValue(BrainSourceError::notUTF8), "not_utf8");
  EXPECT_EQ(rawValue(BrainDurability::thisTime), "this_time");
  EXPECT_EQ(rawValue(BrainConfidentiality::customerConfidential), "customer_confidential");
}

TEST(BrainVocabulary, AppliesToOrderAndPurposeList) {
  EXPECT_LT(BrainAppliesTo::global, BrainAppliesTo::company);
  EXPECT_LT(BrainAppliesTo::company, BrainAppliesTo::project);
  EXPECT_LT(BrainAppliesTo::project, BrainAppliesTo::counterpart);
  EXPECT_EQ(allBrainPurposes.size(), 6u);
  EXPECT_EQ(allBrainPurposes.front(), BrainPurpose::emailReply);
  EXPECT_EQ(allBrainPurposes.back(), BrainPurpose::other);
}

TEST(BrainVocabulary, ClaimsDifferingInAdoptedAreUnequal) {
  BrainClaim a;
  BrainClaim b;
  b.adopted = false;
  EXPECT_NE(a, b);
}

TEST(BrainVocabulary, PersonsHashByNameAndCompanyPresence) {
  const std::unordered_set<BrainPerson> people{{"山田", std::nullopt}, {"山田", ""}, {"山田", std::nullopt}};
  EXPECT_EQ(people.size(), 2u);
}

TEST(BrainName, AcceptedServices) {
  for (std::string_view service : {"codex", "claude-code", "nuvaro-meeting", "nuvaro-manual", "nuvaro-mcp", "connector-slack", "connector-"}) {
    EXPECT_TRUE(BrainName::isAcceptedService(service)) << service;
  }
  for (std::string_view service : {"Codex", "connector", "nuvaro", "my-tool", ""}) {
    EXPECT_FALSE(BrainName::isAcceptedService(service)) << service;
  }
}

TEST(BrainName, Normalized) {
  const struct {
    std::string_view text;
    std::string_view normalized;
  } cases[] = {
      {"  山田\u3000太郎 \n", "山田 太郎"},
      {"ＡＢＣ", "ABC"},
      {"", ""},
      {" \r\n\u3000", ""},
      // TAB is a control character, not white space, in these texts.
      {" \t\r\n\u3000", "\t"},
      {"a\tb", "a\tb"},
      {"ｱｸﾒ  Inc", "アクメ Inc"},
      {"a\u2028b\u0085c", "a b c"},
  };
  for (const auto& c : cases) EXPECT_EQ(BrainName::normalized(c.text), c.normalized) << c.text;
}

TEST(BrainName, CompanyKey) {
  const struct {
    std::string_view name;
    std::string_view key;
  } cases[] = {
      {"株式会社アクメ", "アクメ"}, {"アクメ株式会社", "アクメ"}, {"(株)アクメ", "アクメ"}, {"（株）アクメ", "アクメ"},
      {"㈱アクメ", "アクメ"},       {"アクメさん", "アクメ"},     {"アクメ社", "アクメ"},   {"Acme Co., Ltd.", "acme"},
      {"Big Corp Japan", "bigjapan"}, {"社", "社"},              {"ＡＣＭＥ株式会社", "acme"}, {"acme", "acme"},
      {"Acme & Sons", "acmesons"}, {"Acme KK", "acme"},           {"K.K. Acme", "kkacme"},  {"さん", ""},
      {"Xさま様", "xさま"},            {"X様さん", "x"},              {"Xさん様", "xさん"},     {"「アクメ」", "アクメ"},
      {"有限会社アクメ・ラボ", "アクメラボ"}, {"Inc.", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(BrainName::companyKey(c.name), c.key) << c.name;
}

TEST(BrainName, EmptyCompanyKeysMatchNothing) {
  EXPECT_TRUE(BrainName::isSameCompany("株式会社アクメ", "アクメさん"));
  EXPECT_FALSE(BrainName::isSameCompany("株式会社アクメ", "アクメ研究所"));
  // "さん" and "Inc." both key to the empty text; they name no company.
  EXPECT_FALSE(BrainName::isSameCompany("さん", "Inc."));
  EXPECT_FALSE(BrainName::isSameCompany("さん", "さん"));
  EXPECT_FALSE(BrainName::isSameCompanyKey("", ""));
}

}  // namespace
}  // namespace nuvaro::core
