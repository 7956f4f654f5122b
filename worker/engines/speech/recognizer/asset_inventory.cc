/*
 * Collects the locales of the given modules that lack installed models into a request, whose
 * install step fails naming them, or succeeds at once when it holds none.
 */
#include "worker/engines/speech/recognizer/asset_inventory.h"

#include <algorithm>

#include "worker/engines/speech/recognizer/recognizer_models.h"

namespace nuvaro::worker::speech {

std::expected<void, SpeechError> AssetInstallationRequest::downloadAndInstall() const {
  if (locales_.empty()) return {};
  std::string names;
  for (const auto& locale : locales_) names += (names.empty() ? "" : ", ") + locale;
  return std::unexpected(SpeechError{SpeechErrorCode::assetsUnavailable, "no speech assets for " + names});
}

std::expected<std::optional<AssetInstallationRequest>, SpeechError> AssetInventory::assetInstallationRequest(
    const std::vector<std::shared_ptr<SpeechTranscriber>>& modules) {
  std::vector<std::string> missing;
  for (const auto& module : modules) {
    const std::string& locale = module->locale();
    // Modules that share a locale add it once, in first-seen order, so two for ja-JP give "no
    // speech assets for ja-JP" rather than naming it twice.
    if (!modelFilesInstalled(locale) && std::ranges::find(missing, locale) == missing.end()) missing.push_back(locale);
  }
  if (missing.empty()) return std::nullopt;
  return AssetInstallationRequest(std::move(missing));
}

}  // namespace nuvaro::worker::speech
