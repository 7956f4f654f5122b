// The recogniser's language assets: which modules lack them, and installing them.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "worker/engines/speech/recognizer/speech_error.h"
#include "worker/engines/speech/recognizer/speech_transcriber.h"

namespace nuvaro::worker::speech {

// The locales whose assets are missing.
class AssetInstallationRequest {
 public:
  explicit AssetInstallationRequest(std::vector<std::string> locales) : locales_(std::move(locales)) {}
  const std::vector<std::string>& locales() const { return locales_; }

  // Installs the missing assets. Nothing can be downloaded here, so it fails
  // with assetsUnavailable ("no speech assets for ja-JP").
  std::expected<void, SpeechError> downloadAndInstall() const;

 private:
  std::vector<std::string> locales_;
};

struct AssetInventory {
  AssetInventory() = delete;

  // A request for the modules whose locale's models are not installed, or
  // none when all are.
  static std::expected<std::optional<AssetInstallationRequest>, SpeechError> assetInstallationRequest(
      const std::vector<std::shared_ptr<SpeechTranscriber>>& modules);
};

}  // namespace nuvaro::worker::speech
