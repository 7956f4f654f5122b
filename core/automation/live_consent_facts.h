// What the user agreed to for a live automation: its destination, judge,
// condition and outside tool servers, compared as a whole, with the JSON
// form the application stores them in.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/assistant/cloud_choices.h"
#include "core/assistant/decoding_error.h"

namespace nuvaro::core {

struct LiveConsentFacts {
  // Where the live automation's AI text is produced. Never a command-line
  // agent tool.
  class Destination {
   public:
    enum class Kind { cloud, onDevice };

    static constexpr Destination cloud(CloudProvider provider) { return Destination(Kind::cloud, provider); }
    static constexpr Destination onDevice() { return Destination(Kind::onDevice, CloudProvider::anthropic); }

    constexpr Kind kind() const { return kind_; }
    constexpr std::optional<CloudProvider> provider() const {
      return kind_ == Kind::cloud ? std::optional(provider_) : std::nullopt;
    }

    // "cloud:<provider>" or "local", as the matching AI destinations write it.
    std::string stringValue() const;

    bool operator==(const Destination&) const = default;

   private:
    constexpr Destination(Kind kind, CloudProvider provider) : kind_(kind), provider_(provider) {}
    Kind kind_;
    CloudProvider provider_;
  };

  // One outside tool server as agreed: how it starts, the digest recorded
  // for its executable, and the tools it may call. Texts compare by
  // canonical equivalence, lists in order.
  struct ToolServer {
    std::string name;
    std::string executable;
    std::vector<std::string> arguments;
    std::string sha256;
    std::vector<std::string> allowedTools;
    friend bool operator==(const ToolServer& a, const ToolServer& b);
  };

  Destination destination = Destination::onDevice();
  std::optional<LiveJudgeChoice> judgeChoice;
  std::optional<std::string> condition;
  std::vector<ToolServer> toolServers;  // in the order agreed

  // Every field equal; any change of destination, judge, condition or a
  // tool server (its order included) makes other facts.
  friend bool operator==(const LiveConsentFacts& a, const LiveConsentFacts& b);

  // The facts object: "destination" and "toolServers" always, "judgeChoice"
  // and "condition" only when present.
  nlohmann::json toJson() const;

  // Reads a facts object. "destination" and "toolServers" are required, and
  // all five members of a tool server; null or missing optionals are
  // absent; other members are ignored. A destination text that is no AI
  // destination fails with "unknown destination", a command-line one with
  // "a live consent has no CLI".
  static std::expected<LiveConsentFacts, DecodingError> fromJson(const nlohmann::json& value, std::string_view path = {});

  // The facts under the member "live" of the stored consent document; none
  // when the bytes are not JSON, "live" is missing or its facts do not read.
  static std::optional<LiveConsentFacts> fromWrappedJSON(std::string_view bytes);
};

}  // namespace nuvaro::core

// A 0 for the device; a 1 and the provider's raw text for a cloud.
template <>
struct std::hash<nuvaro::core::LiveConsentFacts::Destination> {
  std::size_t operator()(const nuvaro::core::LiveConsentFacts::Destination& destination) const noexcept;
};
