// The availability of on-device AI and the enrichment state of a session as
// shown to the user, with the messages for why AI cannot be used.
#pragma once

#include <string_view>
#include <variant>

#include "core/capture/session.h"
#include "core/localization/nuvaro_language.h"

namespace nuvaro::core {

// Why on-device AI cannot be used.
enum class AIUnavailableReason { appleIntelligenceOff, deviceNotEligible, modelNotReady, other };

// The message shown for the reason, in `language`.
std::string_view message(AIUnavailableReason reason, NuvaroLanguage language = NuvaroLanguage::ja);

// The availability of the on-device language model.
struct AIStatus {
  struct Unavailable {
    AIUnavailableReason reason = AIUnavailableReason::other;
    bool operator==(const Unavailable&) const = default;
  };
  struct Unknown {
    bool operator==(const Unknown&) const = default;
  };
  struct Available {
    bool operator==(const Available&) const = default;
  };

  std::variant<Unavailable, Unknown, Available> value;

  static AIStatus unavailable(AIUnavailableReason reason) { return {Unavailable{reason}}; }
  static AIStatus unknown() { return {Unknown{}}; }
  static AIStatus available() { return {Available{}}; }
  bool operator==(const AIStatus&) const = default;
};

// The enrichment state of one session.
struct EnrichmentState {
  struct Unavailable {
    AIUnavailableReason reason = AIUnavailableReason::other;
    bool operator==(const Unavailable&) const = default;
  };
  struct Pending {
    bool operator==(const Pending&) const = default;
  };
  struct Completed {
    bool operator==(const Completed&) const = default;
  };
  struct Failed {
    bool operator==(const Failed&) const = default;
  };

  std::variant<Unavailable, Pending, Completed, Failed> value;

  static EnrichmentState unavailable(AIUnavailableReason reason) { return {Unavailable{reason}}; }
  static EnrichmentState pending() { return {Pending{}}; }
  static EnrichmentState completed() { return {Completed{}}; }
  static EnrichmentState failed() { return {Failed{}}; }
  bool operator==(const EnrichmentState&) const = default;
};

// The state shown for a session: completed once it has a summary (the empty
// summary of a too-short session too), else failed after a failed
// enrichment, else pending while AI is available or not yet known, else
// unavailable with the status's reason.
EnrichmentState enrichmentState(const Session& session, const AIStatus& status);

}  // namespace nuvaro::core
