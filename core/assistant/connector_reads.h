// What a connector-reading workflow step holds (the feeds with their chosen
// scopes and the user's focus) with its strict JSON, and what one run of an
// agent tool exchanges with the host: the request, the answer, the account
// and why a read failed.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/assistant/connector_catalog.h"
#include "core/assistant/decoding_error.h"
#include "platform/json/reader.h"
#include "platform/text/raw_values.h"

namespace nuvaro::core {

// Records here compare field by field, texts by canonical equivalence, lists
// in order; an absent text never equals an empty one.

// One chosen channel, label or folder of an outside service.
struct ConnectorScope {
  std::string id;
  std::string name;
  bool operator==(const ConnectorScope& other) const;
};

// One configured connector with its account and chosen scopes.
struct ConnectorFeed {
  std::string connectorID;  // the id of a catalog entry
  std::optional<std::string> accountLink;
  std::optional<std::string> selfAccount;
  std::vector<ConnectorScope> scopes;  // may be empty
  std::optional<std::string> accountName;

  // The catalog entry of `connectorID`; nullptr when the catalog has none.
  const ConnectorCatalog::Entry* entry() const;
  // The connector id, followed by ":" and the account link when there is one.
  std::string key() const;
  bool operator==(const ConnectorFeed& other) const;
};

// A connector-reading step's payload: the feeds in order and the user's focus
// text (empty when none was given).
struct ConnectorRead {
  // The marks around the user's focus text when it is handed on.
  static constexpr std::string_view focusStartTag = "<user_focus>";
  static constexpr std::string_view focusEndTag = "</user_focus>";

  std::vector<ConnectorFeed> feeds;
  std::string focus;
  bool operator==(const ConnectorRead& other) const;
};

// An account as a connector reports it.
struct ConnectorAccount {
  std::string link;
  std::string name;
  std::optional<std::string> selfAccount;
  std::optional<std::string> shown;  // the shown form of the user's own account

  // An account whose shown form is its self account (absent with it).
  static ConnectorAccount make(std::string link, std::string name, std::optional<std::string> selfAccount);
  bool operator==(const ConnectorAccount& other) const;
};

// One run request for the agent tool of a feed.
struct ConnectorRun {
  std::string connectorID;
  std::optional<std::string> tool;  // the one tool the run is about, if any
  std::string instructions;
  std::string input;
  std::optional<std::string> accountLink;  // the account the run must use
  bool operator==(const ConnectorRun& other) const;
};

// What one run returned: the agent's answer and its tool results in order.
struct ConnectorAnswer {
  std::string text;
  std::vector<std::string> toolResults;
  bool operator==(const ConnectorAnswer& other) const;
};

// Why a connector read failed.
enum class ConnectorReadFailure {
  unexpectedTool,      // the agent called a tool it may not call
  cliMissing,          // the agent tool is not installed
  cliSignedOut,        // the agent tool is signed out
  connectorSignedOut,  // the connector inside the agent tool is signed out
  cliLimit,            // the agent tool's usage limit was reached
  maxTurns,            // the agent used up its turns
  timedOut,            // the run took too long
  outputCut,           // the agent's output was cut off
  unavailable,         // the connector is not available
  invalidReply,        // the agent's reply could not be read
  accountChanged,      // not the account the feed was set up with
  logUnavailable,      // a needed log could not be read
};

inline constexpr platform::RawValueTable<ConnectorReadFailure, 12> kConnectorReadFailureRawValues{{
    {ConnectorReadFailure::unexpectedTool, "unexpectedTool"},
    {ConnectorReadFailure::cliMissing, "cliMissing"},
    {ConnectorReadFailure::cliSignedOut, "cliSignedOut"},
    {ConnectorReadFailure::connectorSignedOut, "connectorSignedOut"},
    {ConnectorReadFailure::cliLimit, "cliLimit"},
    {ConnectorReadFailure::maxTurns, "maxTurns"},
    {ConnectorReadFailure::timedOut, "timedOut"},
    {ConnectorReadFailure::outputCut, "outputCut"},
    {ConnectorReadFailure::unavailable, "unavailable"},
    {ConnectorReadFailure::invalidReply, "invalidReply"},
    {ConnectorReadFailure::accountChanged, "accountChanged"},
    {ConnectorReadFailure::logUnavailable, "logUnavailable"},
}};

// Every reason, in the order above.
inline constexpr std::array<ConnectorReadFailure, 12> kAllConnectorReadFailures = [] {
  std::array<ConnectorReadFailure, 12> all{};
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = kConnectorReadFailureRawValues[i].first;
  return all;
}();

std::string_view rawValue(ConnectorReadFailure failure);
// The reason whose raw text is exactly `text`; none for any other text.
std::optional<ConnectorReadFailure> connectorReadFailureFromRawValue(std::string_view text);
// In JSON the raw text as a string; another type is `wrongType`, another
// text `unknownValue`.
nlohmann::json toJson(ConnectorReadFailure failure);
std::expected<ConnectorReadFailure, platform::JsonError> connectorReadFailureFromJson(const nlohmann::json& value,
                                                                                      std::string_view path = {});

// JSON of the step payload. Members are the field names; optional texts are
// written only when present, "focus" only when not empty, "scopes" and
// "feeds" always.
nlohmann::ordered_json toJson(const ConnectorScope& scope);
nlohmann::ordered_json toJson(const ConnectorFeed& feed);
nlohmann::ordered_json toJson(const ConnectorRead& read);

// Strict readers: a member the record does not know fails the read
// (dataCorrupted, "unknown key <name>" at the object's path) before any
// member is read; then a missing required member is keyNotFound and a value
// of the wrong type typeMismatch. A null optional member reads as absent; a
// missing or null "focus" as the empty focus. A failure inside a feed or a
// scope fails the whole read.
std::expected<ConnectorScope, DecodingError> connectorScopeFromJson(const nlohmann::json& value,
                                                                    std::string_view path = {});
std::expected<ConnectorFeed, DecodingError> connectorFeedFromJson(const nlohmann::json& value,
                                                                  std::string_view path = {});
std::expected<ConnectorRead, DecodingError> connectorReadFromJson(const nlohmann::json& value,
                                                                  std::string_view path = {});

}  // namespace nuvaro::core

template <>
struct std::hash<nuvaro::core::ConnectorReadFailure> {
  std::size_t operator()(nuvaro::core::ConnectorReadFailure failure) const noexcept {
    return std::hash<std::string_view>{}(nuvaro::core::rawValue(failure));
  }
};
