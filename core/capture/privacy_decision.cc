#include "core/capture/privacy_decision.h"

#include <algorithm>

namespace nuvaro::core {

bool isExcluded(std::string_view bundleID, const ExcludedBundleIDs& excluded) {
  if (excluded.contains(bundleID)) return true;
  return std::ranges::any_of(excluded, [&](const std::string& id) {
    return bundleID.size() > id.size() && bundleID.starts_with(id) && bundleID[id.size()] == '.';
  });
}

PrivacyDecision PrivacyDecision::decide(AudioSource source, const ChunkContext& context,
                                        const ExcludedBundleIDs& excluded) {
  if (excluded.empty()) return keep(context);
  const auto excludedApp = [&](const AppIdentity& app) { return isExcluded(app.bundleID, excluded); };
  const bool frontHit = std::ranges::any_of(context.frontmost, [&](const auto& entry) { return excludedApp(entry.app); });
  const bool audioHit =
      std::ranges::any_of(context.audioOutput, [&](const auto& entry) { return entry.app && excludedApp(*entry.app); });

  if (source == AudioSource::mic) return frontHit || audioHit ? discard() : keep(context);

  if (audioHit) return discard();
  if (!frontHit) return keep(context);
  // An unnamed producer may be the excluded application itself.
  if (std::ranges::any_of(context.audioOutput, [](const auto& entry) { return !entry.app; })) return discard();

  // Every producer is known and none excluded: drop the excluded front
  // entries, and every window title, since titles can show what the
  // excluded application holds.
  ChunkContext cleaned{{}, {}, context.isUserAway};
  for (const auto& entry : context.frontmost) {
    if (!excludedApp(entry.app)) cleaned.frontmost.push_back({entry.app, std::nullopt, entry.seconds});
  }
  for (const auto& entry : context.audioOutput) {
    if (!entry.app || !excludedApp(*entry.app)) cleaned.audioOutput.push_back(entry);
  }
  return keep(std::move(cleaned));
}

}  // namespace nuvaro::core
