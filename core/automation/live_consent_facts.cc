/*
 * Reads, writes, compares and hashes the facts of a live consent. Stored bytes enter through
 * fromWrappedJSON, which takes the "live" member and hands it to fromJson; that in turn uses the
 * two helpers for the destination and each tool server. Below fromWrappedJSON, failures carry a
 * kind and a member path; fromWrappedJSON reduces them to no value. toJson writes the form that
 * fromJson accepts, so the two must change together.
 */
#include "core/automation/live_consent_facts.h"

#include <string>

#include "core/assistant/ai_destination.h"
#include "platform/json/reader.h"
#include "platform/text/canonical_text.h"
#include "platform/text/normalization.h"

namespace nuvaro::core {
namespace {

using json = nlohmann::json;

// Parses the text as a general AI destination first, then narrows it to the two kinds a consent
// can hold. That is why a command-line destination gets its own message instead of counting as
// unknown.
std::expected<LiveConsentFacts::Destination, DecodingError> destinationFromJson(const json& object,
                                                                               std::string_view path) {
  auto text = platform::requiredString(object, "destination", path);
  if (!text) return std::unexpected(DecodingError(text.error()));
  const std::string memberPath = platform::memberPath(path, "destination");
  auto destination = AIDestination::fromStringValue(*text);
  if (!destination) return std::unexpected(DecodingError(DecodingErrorKind::dataCorrupted, memberPath, "unknown destination"));
  switch (destination->kind()) {
    case AIDestination::Kind::cli:
      return std::unexpected(DecodingError(DecodingErrorKind::dataCorrupted, memberPath, "a live consent has no CLI"));
    case AIDestination::Kind::cloud:
      // Relies on a destination of kind cloud carrying a provider.
      return LiveConsentFacts::Destination::cloud(*destination->provider());
    case AIDestination::Kind::onDevice:
      break;
  }
  return LiveConsentFacts::Destination::onDevice();
}

std::expected<LiveConsentFacts::ToolServer, DecodingError> toolServerFromJson(const json& value, std::string_view path) {
  // A list element that is not an object is refused here, under the element's own path, before its
  // members are looked up.
  if (!value.is_object()) {
    return std::unexpected(DecodingError(platform::JsonError{platform::JsonErrorKind::wrongType, std::string(path)}));
  }
  LiveConsentFacts::ToolServer server;
  NUVARO_DECODE(server.name, platform::requiredString(value, "name", path));
  NUVARO_DECODE(server.executable, platform::requiredString(value, "executable", path));
  NUVARO_DECODE(server.arguments, requiredElements(value, "arguments", path, textElement));
  NUVARO_DECODE(server.sha256, platform::requiredString(value, "sha256", path));
  NUVARO_DECODE(server.allowedTools, requiredElements(value, "allowedTools", path, textElement));
  return server;
}

}  // namespace

std::string LiveConsentFacts::Destination::stringValue() const {
  // The provider is left out for the device, where it is only a placeholder.
  return kind_ == Kind::onDevice ? std::string("local") : "cloud:" + std::string(rawValue(provider_));
}

bool operator==(const LiveConsentFacts::ToolServer& a, const LiveConsentFacts::ToolServer& b) {
  return platform::canonicallyEqual(a.name, b.name) && platform::canonicallyEqual(a.executable, b.executable) &&
         platform::canonicallyEqualLists(a.arguments, b.arguments) && platform::canonicallyEqual(a.sha256, b.sha256) &&
         platform::canonicallyEqualLists(a.allowedTools, b.allowedTools);
}

// Destinations compare by their defaulted operator, placeholder provider included. This works
// because onDevice() stores the same provider each time, so two on-device values are equal.
bool operator==(const LiveConsentFacts& a, const LiveConsentFacts& b) {
  return a.destination == b.destination && a.judgeChoice == b.judgeChoice &&
         platform::canonicallyEqualOptional(a.condition, b.condition) && a.toolServers == b.toolServers;
}

json LiveConsentFacts::toJson() const {
  json object = json::object();
  object["destination"] = destination.stringValue();
  // The qualifier is needed: inside this member function, a plain toJson would find the member and
  // hide the free functions.
  if (judgeChoice) object["judgeChoice"] = core::toJson(*judgeChoice);
  if (condition) object["condition"] = *condition;
  // Starts as an array rather than a default json value, which is null. With no servers the member
  // is then written as [], and fromJson, which requires it, can read it back.
  json servers = json::array();
  for (const ToolServer& server : toolServers) {
    servers.push_back({{"name", server.name},
                       {"executable", server.executable},
                       {"arguments", server.arguments},
                       {"sha256", server.sha256},
                       {"allowedTools", server.allowedTools}});
  }
  object["toolServers"] = std::move(servers);
  return object;
}

std::expected<LiveConsentFacts, DecodingError> LiveConsentFacts::fromJson(const json& value, std::string_view path) {
  if (!value.is_object()) {
    return std::unexpected(DecodingError(platform::JsonError{platform::JsonErrorKind::wrongType, std::string(path)}));
  }
  LiveConsentFacts facts;
  NUVARO_DECODE(facts.destination, destinationFromJson(value, path));
  auto judge = value.find("judgeChoice");
  // An explicit null counts as absent, like a missing member; other values must read as a judge
  // choice.
  if (judge != value.end() && !judge->is_null()) {
    NUVARO_DECODE(facts.judgeChoice, liveJudgeChoiceFromJson(*judge, platform::memberPath(path, "judgeChoice")));
  }
  NUVARO_DECODE(facts.condition, platform::optionalString(value, "condition", path));
  NUVARO_DECODE(facts.toolServers, requiredElements(value, "toolServers", path, toolServerFromJson));
  return facts;
}

// Callers learn only that no facts could be read, not why. A "live" that is null or another
// non-object also ends as none, through the type check in fromJson.
std::optional<LiveConsentFacts> LiveConsentFacts::fromWrappedJSON(std::string_view bytes) {
  auto document = platform::parseJsonObject(bytes);
  if (!document) return std::nullopt;
  auto live = document->find("live");
  if (live == document->end()) return std::nullopt;
  auto facts = fromJson(*live, "live");
  if (!facts) return std::nullopt;
  return std::move(*facts);
}

}  // namespace nuvaro::core

std::size_t std::hash<nuvaro::core::LiveConsentFacts::Destination>::operator()(
    const nuvaro::core::LiveConsentFacts::Destination& destination) const noexcept {
  const auto provider = destination.provider();
  // Leaves out the placeholder provider, so equal on-device destinations hash alike. Clouds with
  // the same provider build the same text and so agree with equality too.
  if (!provider) return std::hash<int>{}(0);
  return std::hash<std::string>{}("1" + std::string(nuvaro::core::rawValue(*provider)));
}
