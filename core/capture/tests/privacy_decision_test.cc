/*
 * The decision whether a recorded chunk is kept is checked against a set of excluded applications.
 * Bundle ids are matched first, by isExcluded; decide() then weighs which applications were in
 * front and which were playing, by audio source. The outcome is a discard or a keep that carries
 * the context, possibly with parts removed, so the tests compare the whole context and not just
 * the verdict.
 */
#include "core/capture/privacy_decision.h"

#include <string>

#include <gtest/gtest.h>

namespace nuvaro::core {
namespace {

using Front = ChunkContext::Frontmost;
using Output = ChunkContext::AudioOutput;

const AppIdentity secret{"com.bank.app", "Bank"};
// Not in the excluded set itself: it is hit because its id continues "com.bank.app" after a dot.
const AppIdentity secretHelper{"com.bank.app.helper", "Bank Helper"};
const AppIdentity browser{"com.example.browser", "Browser"};
const AppIdentity player{"com.example.player", "Player"};

TEST(PrivacyDecisionTest, NestedBundleIDsAreExcluded) {
  // A match must end at a dot or at the end of the id, so "a.b" covers "a.b.c" but not "a.bc".
  // Case counts, and a parent such as "a" is not covered.
  const ExcludedBundleIDs excluded{"a.b"};
  const struct {
    const char* bundleID;
    bool excluded;
  } cases[] = {
      {"a.b", true}, {"a.b.c", true}, {"a.b.c.d", true}, {"a.bc", false}, {"a", false},
      {"A.B", false}, {"a.b.", true}, {"x.a.b", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isExcluded(c.bundleID, excluded), c.excluded) << c.bundleID;
  EXPECT_FALSE(isExcluded("a.b", {}));
  EXPECT_TRUE(isExcluded("z.y", {"a.b", "z"}));
}

TEST(PrivacyDecisionTest, Decisions) {
  const ExcludedBundleIDs excluded{"com.bank.app"};
  const ChunkContext plain{{{browser, "Inbox", 20}, {player, "Song", 5}}, {{player, 10}}, true};
  const ChunkContext frontOnly{{{browser, "Inbox", 20}, {secretHelper, "Balance", 30}}, {}, true};
  const ChunkContext frontAndKnownSound{{{secret, "Balance", 30}, {browser, "Inbox", 20}}, {{player, 4}}, false};
  // The sound has no known producer, so it may come from the excluded application in front. For
  // system audio that is enough to discard, whereas a known player beside the same front
  // application is not.
  const ChunkContext frontAndUnnamedSound{{{secret, "Balance", 30}}, {{std::nullopt, 4}}, false};
  const ChunkContext playing{{{browser, "Inbox", 20}}, {{std::nullopt, 1}, {secret, 4}}, false};
  const auto keep = PrivacyDecision::keep;
  const PrivacyDecision discard = PrivacyDecision::discard();
  // For the mic, an excluded application in front or playing discards the chunk. System audio
  // survives one in front if no sound can be its own; its entry is then removed and the remaining
  // titles are blanked, so "Inbox" goes although the browser is not excluded.
  const struct Case {
    const char* name;
    AudioSource source;
    ChunkContext context;
    ExcludedBundleIDs excluded;
    PrivacyDecision decision;
  } cases[] = {
      {"nothing excluded keeps even a banking app", AudioSource::mic, frontAndUnnamedSound, {}, keep(frontAndUnnamedSound)},
      {"mic, nothing hit, titles kept", AudioSource::mic, plain, excluded, keep(plain)},
      {"system, nothing hit, titles kept", AudioSource::system, plain, excluded, keep(plain)},
      {"mic, excluded in front only", AudioSource::mic, frontOnly, excluded, discard},
      {"mic, excluded playing only", AudioSource::mic, playing, excluded, discard},
      {"system, excluded playing", AudioSource::system, playing, excluded, discard},
      {"system, excluded in front and an unnamed producer", AudioSource::system, frontAndUnnamedSound, excluded,
       discard},
      {"system, excluded in front, nothing playing", AudioSource::system, frontOnly, excluded,
       keep({{{browser, std::nullopt, 20}}, {}, true})},
      {"system, excluded in front, a known app playing", AudioSource::system, frontAndKnownSound, excluded,
       keep({{{browser, std::nullopt, 20}}, {{player, 4}}, false})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PrivacyDecision::decide(c.source, c.context, c.excluded), c.decision) << c.name;
  }
  // Keeping an empty context is still a keep and must not pass for a discard.
  EXPECT_NE(PrivacyDecision::discard(), PrivacyDecision::keep({}));
  EXPECT_EQ(PrivacyDecision::discard(), PrivacyDecision::discard());
}

}  // namespace
}  // namespace nuvaro::core
