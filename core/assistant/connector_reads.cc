/*
 * Writes the payload of a connector-reading step as ordered JSON, reads it back strictly, and
 * defines equality for the step and run records. Writers and readers go down the same nesting,
 * from read to feed to scope. Each payload reader checks the member names against its own list
 * before it reads them one by one, and the first failure ends the whole read. A member added to a
 * writer must therefore also be added to that reader's list, or payloads written here no longer
 * read back.
 */
#include "core/assistant/connector_reads.h"

#include <initializer_list>
#include <utility>

#include "core/common/raw_value_json.h"
#include "platform/text/canonical_text.h"
#include "platform/text/normalization.h"

namespace nuvaro::core {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// The key check of the strict records: every member name must be one of
// `allowed`. Runs before any member is read, so an unknown member is what a
// read reports even when a required one is missing too.
std::expected<void, DecodingError> checkKeys(const json& value, std::initializer_list<std::string_view> allowed,
                                             std::string_view path) {
  // Has to come before the loop: items() also walks arrays, using the indexes as keys, so a
  // non-empty array would otherwise be reported as having the unknown key "0" instead of as a type
  // mismatch.
  if (!value.is_object()) {
    return std::unexpected(platform::JsonError{platform::JsonErrorKind::notAnObject, std::string(path)});
  }
  for (const auto& [key, member] : value.items()) {
    bool known = false;
    // Names are compared byte for byte, so "Focus" does not pass for "focus".
    for (std::string_view name : allowed) known = known || key == name;
    // The first unknown name ends the check. `json` keeps its members sorted by name, so with both
    // "zeta" and "alpha" unknown the error names "alpha", whatever their order in the document.
    if (!known) return std::unexpected(unknownKeyError(key, path));
  }
  return {};
}

// An absent text leaves the member out instead of writing null, while a present but empty text is
// written as "". That keeps the two apart when the record is read back.
void putOptional(ordered_json& object, std::string_view key, const std::optional<std::string>& text) {
  if (text) object[std::string(key)] = *text;
}

}  // namespace

// Both fields count, so a scope whose name changed is unequal even with the same id. Canonical
// equivalence makes a precomposed "é" equal to "e" followed by a combining accent.
bool ConnectorScope::operator==(const ConnectorScope& other) const {
  return platform::canonicallyEqual(id, other.id) && platform::canonicallyEqual(name, other.name);
}

// Looks the id up afresh on each call. The JSON reader does not check the id against the catalog,
// so a feed that read without error can still give nullptr here.
const ConnectorCatalog::Entry* ConnectorFeed::entry() const { return ConnectorCatalog::entry(connectorID); }

// A feed for "gmail" with the link "abc" gives "gmail:abc". A present but empty link gives
// "gmail:", which differs from the plain "gmail" of an absent one. Scopes and names play no part,
// so feeds that differ only in those share a key.
std::string ConnectorFeed::key() const {
  if (!accountLink) return connectorID;
  return connectorID + ":" + *accountLink;
}

// The scopes are compared as a vector, so the same scopes in another order make the feeds unequal.
bool ConnectorFeed::operator==(const ConnectorFeed& other) const {
  return platform::canonicallyEqual(connectorID, other.connectorID) && platform::canonicallyEqualOptional(accountLink, other.accountLink) &&
         platform::canonicallyEqualOptional(selfAccount, other.selfAccount) && scopes == other.scopes &&
         platform::canonicallyEqualOptional(accountName, other.accountName);
}

bool ConnectorRead::operator==(const ConnectorRead& other) const {
  return feeds == other.feeds && platform::canonicallyEqual(focus, other.focus);
}

ConnectorAccount ConnectorAccount::make(std::string link, std::string name, std::optional<std::string> selfAccount) {
  ConnectorAccount account{std::move(link), std::move(name), std::move(selfAccount), std::nullopt};
  // Copies from the record and not from the parameter, whose text has already been moved out on
  // the line before.
  account.shown = account.selfAccount;
  return account;
}

bool ConnectorAccount::operator==(const ConnectorAccount& other) const {
  return platform::canonicallyEqual(link, other.link) && platform::canonicallyEqual(name, other.name) &&
         platform::canonicallyEqualOptional(selfAccount, other.selfAccount) && platform::canonicallyEqualOptional(shown, other.shown);
}

bool ConnectorRun::operator==(const ConnectorRun& other) const {
  return platform::canonicallyEqual(connectorID, other.connectorID) && platform::canonicallyEqualOptional(tool, other.tool) &&
         platform::canonicallyEqual(instructions, other.instructions) && platform::canonicallyEqual(input, other.input) &&
         platform::canonicallyEqualOptional(accountLink, other.accountLink);
}

bool ConnectorAnswer::operator==(const ConnectorAnswer& other) const {
  return platform::canonicallyEqual(text, other.text) && platform::canonicallyEqualLists(toolResults, other.toolResults);
}

std::string_view rawValue(ConnectorReadFailure failure) {
  return platform::rawValue(kConnectorReadFailureRawValues, failure);
}

std::optional<ConnectorReadFailure> connectorReadFailureFromRawValue(std::string_view text) {
  return platform::caseForRawValue(kConnectorReadFailureRawValues, text);
}

json toJson(ConnectorReadFailure failure) { return rawValueJson(kConnectorReadFailureRawValues, failure); }

// Keeps the platform's error type, unlike the payload readers below, so a caller still sees
// `unknownValue` as its own kind. Converting it to a DecodingError would merge it into
// dataCorrupted.
std::expected<ConnectorReadFailure, platform::JsonError> connectorReadFailureFromJson(const json& value,
                                                                                      std::string_view path) {
  return rawValueFromJson(kConnectorReadFailureRawValues, value, path);
}

ordered_json toJson(const ConnectorScope& scope) {
  ordered_json object = ordered_json::object();
  object["id"] = scope.id;
  object["name"] = scope.name;
  return object;
}

// ordered_json keeps the order of insertion, so the order of these statements is the order of the
// members in the output; plain json would sort them by name.
ordered_json toJson(const ConnectorFeed& feed) {
  ordered_json object = ordered_json::object();
  object["connectorID"] = feed.connectorID;
  putOptional(object, "accountLink", feed.accountLink);
  putOptional(object, "selfAccount", feed.selfAccount);
  // Starts as an explicit array so that a feed without scopes writes []. A default-constructed
  // value would write null, which the reader rejects as a missing member.
  ordered_json scopes = ordered_json::array();
  for (const ConnectorScope& scope : feed.scopes) scopes.push_back(toJson(scope));
  object["scopes"] = std::move(scopes);
  putOptional(object, "accountName", feed.accountName);
  return object;
}

ordered_json toJson(const ConnectorRead& read) {
  ordered_json object = ordered_json::object();
  ordered_json feeds = ordered_json::array();
  for (const ConnectorFeed& feed : read.feeds) feeds.push_back(toJson(feed));
  object["feeds"] = std::move(feeds);
  // Leaving out an empty focus loses nothing, since the reader turns a missing one back into the
  // empty text.
  if (!read.focus.empty()) object["focus"] = read.focus;
  return object;
}

std::expected<ConnectorScope, DecodingError> connectorScopeFromJson(const json& value, std::string_view path) {
  if (auto checked = checkKeys(value, {"id", "name"}, path); !checked) return std::unexpected(checked.error());
  ConnectorScope scope;
  // NUVARO_DECODE returns from this function on failure, so a half-filled record never reaches the
  // caller. With both members missing, the error is the one for "id", which is read first.
  NUVARO_DECODE(scope.id, platform::requiredString(value, "id", path));
  NUVARO_DECODE(scope.name, platform::requiredString(value, "name", path));
  return scope;
}

std::expected<ConnectorFeed, DecodingError> connectorFeedFromJson(const json& value, std::string_view path) {
  if (auto checked = checkKeys(value, {"connectorID", "accountLink", "selfAccount", "scopes", "accountName"}, path);
      !checked)
    return std::unexpected(checked.error());
  ConnectorFeed feed;
  NUVARO_DECODE(feed.connectorID, platform::requiredString(value, "connectorID", path));
  NUVARO_DECODE(feed.accountLink, platform::optionalString(value, "accountLink", path));
  NUVARO_DECODE(feed.selfAccount, platform::optionalString(value, "selfAccount", path));
  // Each scope is read with its own element path, such as "feeds[0].scopes[1]", so an error inside
  // it says which scope of which feed failed.
  NUVARO_DECODE(feed.scopes, requiredElements(value, "scopes", path, connectorScopeFromJson));
  NUVARO_DECODE(feed.accountName, platform::optionalString(value, "accountName", path));
  return feed;
}

std::expected<ConnectorRead, DecodingError> connectorReadFromJson(const json& value, std::string_view path) {
  if (auto checked = checkKeys(value, {"feeds", "focus"}, path); !checked) return std::unexpected(checked.error());
  ConnectorRead read;
  NUVARO_DECODE(read.feeds, requiredElements(value, "feeds", path, connectorFeedFromJson));
  // Read into an optional first because the field itself is a plain string. Missing, null and ""
  // all end as the empty focus and cannot be told apart afterwards.
  std::optional<std::string> focus;
  NUVARO_DECODE(focus, platform::optionalString(value, "focus", path));
  read.focus = focus.value_or("");
  return read;
}

}  // namespace nuvaro::core
