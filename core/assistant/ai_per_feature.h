// The user's per-feature AI choices: for each feature, the destination of
// its AI text and the consent given for it; and their settings text.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/assistant/ai_consent.h"
#include "core/assistant/ai_destination.h"
#include "platform/json/writer.h"

namespace nuvaro::core {

enum class AIPerFeatureError {
  // The destination's stored text does not read back (cli(google)): keeping
  // it would make the whole settings text unreadable.
  destinationDoesNotReadBack,
};

class AIPerFeature {
 public:
  struct Choice {
    AIDestination destination;
    std::optional<AIFeatureConsent> consent;
    bool operator==(const Choice&) const = default;
  };

  // The value with no choices: every feature on the device.
  AIPerFeature() = default;
  static const AIPerFeature& empty();

  // The destination chosen for `feature`; onDevice when it has no choice.
  AIDestination destination(AIFeature feature) const;
  // The consent of the feature's choice; none without a choice or consent.
  std::optional<AIFeatureConsent> consent(AIFeature feature) const;

  // Chooses `destination` for `feature` with `consent`, replacing any earlier
  // choice. onDevice removes the feature's choice (and drops `consent`).
  // Fails, changing nothing, for a destination outside AIDestination::all().
  std::expected<void, AIPerFeatureError> set(AIDestination destination, std::optional<AIFeatureConsent> consent,
                                             AIFeature feature);

  // The choices by feature. A value read from text may hold an onDevice
  // choice; `set` never stores one.
  const std::map<AIFeature, Choice>& choices() const { return choices_; }

  // The settings text: compact JSON with sorted keys and "/" escaped,
  // {"<feature>":{"consent":{"material":..,"signature":..},"destination":..}}
  // with "consent" only when there is one; "{}" for no choices. Fails only
  // when the JSON writer does, and then returns no text at all.
  std::expected<std::string, platform::JsonWriteError> jsonText() const;

  // Reads a settings text; none unless the text is a JSON object whose every
  // member is a valid choice object (members whose key is no feature are
  // checked, then skipped).
  static std::optional<AIPerFeature> fromJsonText(std::string_view text);

  bool operator==(const AIPerFeature&) const = default;

 private:
  std::map<AIFeature, Choice> choices_;
};

}  // namespace nuvaro::core
