/*
 * Checks how a scope is cut out of a context, how it is flattened into a key, and how that key
 * goes into the SHA-256 fingerprint and source key. The expected hashes are rebuilt from their
 * separate parts, so a change to the separators, the field order or the normalising shows up as a
 * mismatch with keys made earlier.
 */
#include "core/memory/brain_scope.h"

#include <gtest/gtest.h>

#include "platform/crypto/sha256.h"

namespace nuvaro::core {
namespace {

// The ASCII unit separator divides the fields inside a scope key, and the record separator below
// divides the parts that are hashed. With two different characters, a field boundary cannot be
// taken for a part boundary.
const std::string kUS = "\x1F";
const std::string kRS = "\x1E";

const BrainContext kFullContext{"Acme", "Apollo", BrainPerson{"山田", "Beta"}, BrainPurpose::chat};

TEST(BrainScope, FromContext) {
  // A counterpart scope takes the person's company and never falls back to the context's; if the
  // person has none, the scope has none. A project needs its company, and a missing target gives
  // no scope.
  const struct {
    BrainAppliesTo appliesTo;
    BrainContext context;
    std::optional<BrainScope> scope;
  } cases[] = {
      {BrainAppliesTo::global, kFullContext, BrainScope{BrainAppliesTo::global, {}, {}, {}}},
      {BrainAppliesTo::company, kFullContext, BrainScope{BrainAppliesTo::company, "Acme", {}, {}}},
      {BrainAppliesTo::project, kFullContext, BrainScope{BrainAppliesTo::project, "Acme", "Apollo", {}}},
      {BrainAppliesTo::counterpart, kFullContext, BrainScope{BrainAppliesTo::counterpart, "Beta", {}, BrainPerson{"山田", "Beta"}}},
      {BrainAppliesTo::counterpart, BrainContext{"Acme", {}, BrainPerson{"山田", {}}, BrainPurpose::chat},
       BrainScope{BrainAppliesTo::counterpart, {}, {}, BrainPerson{"山田", {}}}},
      {BrainAppliesTo::project, BrainContext{{}, "Apollo", {}, BrainPurpose::chat}, std::nullopt},
      {BrainAppliesTo::company, BrainContext{}, std::nullopt},
      {BrainAppliesTo::counterpart, BrainContext{"Acme", "Apollo", {}, BrainPurpose::chat}, std::nullopt},
      {BrainAppliesTo::company, BrainContext{"", {}, {}, BrainPurpose::chat}, BrainScope{BrainAppliesTo::company, "", {}, {}}},
  };
  for (const auto& c : cases) EXPECT_EQ(BrainScope::fromContext(c.appliesTo, c.context), c.scope) << rawValue(c.appliesTo);
}

TEST(BrainScope, Keys) {
  // Five fields always give four separators, so unset fields still hold their place.
  EXPECT_EQ((BrainScope{BrainAppliesTo::global, {}, {}, {}}).key(), "global" + kUS + kUS + kUS + kUS);
  EXPECT_EQ((BrainScope{BrainAppliesTo::project, "Acme", "Apollo", {}}).key(), "project" + kUS + "Acme" + kUS + "Apollo" + kUS + kUS);
  EXPECT_EQ((BrainScope{BrainAppliesTo::counterpart, {}, {}, BrainPerson{"山田", {}}}).key(),
            "counterpart" + kUS + kUS + kUS + "山田" + kUS);
  EXPECT_EQ((BrainScope{BrainAppliesTo::project, "A", "", {}}).key(), (BrainScope{BrainAppliesTo::project, "A", {}, {}}).key());
  EXPECT_NE((BrainScope{BrainAppliesTo::company, "acme", {}, {}}).key(), (BrainScope{BrainAppliesTo::company, "ＡＣＭＥ", {}, {}}).key());
  EXPECT_NE((BrainScope{BrainAppliesTo::company, "acme", {}, {}}).key(), (BrainScope{BrainAppliesTo::company, "Acme", {}, {}}).key());
}

TEST(BrainScope, FingerprintAndSourceKeyBytes) {
  const BrainScope scope{BrainAppliesTo::company, "Acme", {}, {}};
  // Topic and statement are trimmed, and runs of spaces, the ideographic one included, shrink to
  // one plain space before hashing.
  EXPECT_EQ(BrainPolicy::fingerprint(" 見積\u3000もり ", "税込で  出す", scope),
            platform::sha256Hex(scope.key() + kRS + "見積 もり" + kRS + "税込で 出す"));
  // The topic is folded to normal width but keeps its capitals.
  EXPECT_EQ(BrainPolicy::sourceKey("codex", "S-1", "ＴＯＰＩＣ", scope),
            platform::sha256Hex("codex" + kRS + "S-1" + kRS + scope.key() + kRS + "TOPIC"));
}

TEST(BrainScope, FingerprintNormalisesSpacesAndWidthButNotCase) {
  const BrainScope scope{BrainAppliesTo::global, {}, {}, {}};
  const std::string base = BrainPolicy::fingerprint("Topic", "Use ABC 1", scope);
  EXPECT_EQ(BrainPolicy::fingerprint("  Topic\n", "Use   ＡＢＣ　１", scope), base);
  EXPECT_NE(BrainPolicy::fingerprint("Topic", "use abc 1", scope), base);
  // The same topic and statement in another scope must give another fingerprint.
  EXPECT_NE(BrainPolicy::fingerprint("Topic", "Use ABC 1", BrainScope{BrainAppliesTo::company, "", {}, {}}), base);
  for (const std::string& key : {base, BrainPolicy::sourceKey("", "", "", scope)}) {
    // SHA-256 yields 32 bytes, hence 64 lower-case hex digits.
    EXPECT_EQ(key.size(), 64u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
  // The statement is not part of the source key.
  EXPECT_EQ(BrainPolicy::sourceKey("codex", "S-1", "Topic", scope), BrainPolicy::sourceKey("codex", "S-1", " Topic ", scope));
}

}  // namespace
}  // namespace nuvaro::core
