/*
 * Builds the connector entries into one static list on the first call that needs it and answers id
 * lookups from that list. The pointers from entry() and the reference from entries() lead to the
 * same vector, which nothing here changes once it is built. The text and JSON forms of
 * ConnectorCLI all go through one table, so they cannot drift apart. Percent-decoding shares no
 * state with the catalog and works only on the text it is given.
 */
#include "core/assistant/connector_catalog.h"

#include <optional>

#include "core/common/raw_value_json.h"
#include "platform/text/utf8.h"

namespace nuvaro::core {
namespace {

using Entry = ConnectorCatalog::Entry;
using Server = ConnectorCatalog::Server;

// Gives the full name under which Claude Code offers a tool of this server: "slack_read_channel"
// becomes "mcp__slack__slack_read_channel". Only the Claude Code entry uses it; the Codex entries
// spell out dotted names instead.
std::string slackTool(std::string_view name) {
  return std::string(ConnectorCatalog::slackToolPrefix) + std::string(name);
}

// The order of the push_back calls is the catalog order that entries() promises. A field that an
// entry leaves unset keeps its default from the header, so a missing scopeListTool or listedOnly
// means the connector has none. Ids must stay unique, because entry() stops at the first match.
std::vector<Entry> buildEntries() {
  std::vector<Entry> entries;

  Entry slack;
  slack.id = "slack";
  slack.name = "Slack";
  slack.cli = ConnectorCLI::claudeCode;
  slack.server =
      Server::claudeAI(std::string(ConnectorCatalog::slackServerName), std::string(ConnectorCatalog::slackServerURL));
  // Both Slack entries carry this same service and the same display name, so only `id` tells them
  // apart.
  slack.service = "connector-slack";
  slack.readTools = {slackTool("slack_read_channel"), slackTool("slack_read_thread")};
  slack.scopeListTool = slackTool("slack_list_user_channels");
  // No other entry sets a profile tool, so hasProfileTool() is true for this one alone.
  slack.profileTool = slackTool("slack_read_user_profile");
  slack.version = ConnectorCatalog::VersionRule::channelTimestamp;
  slack.scope = ConnectorCatalog::ScopeRule::channelInExternalID;
  slack.selfRule = ConnectorCatalog::SelfRule::authorID;
  entries.push_back(std::move(slack));

  Entry slackChatGPT;
  slackChatGPT.id = "slack-chatgpt";
  slackChatGPT.name = "Slack";
  slackChatGPT.cli = ConnectorCLI::codex;
  // In the Codex entries the app name given here is also the part before the dot in the tool
  // names, so the two have to change together.
  slackChatGPT.server = Server::chatGPTApp("asdk_app_69a1d78e929881919bba0dbda1f6436d", "slack");
  slackChatGPT.service = "connector-slack";
  slackChatGPT.readTools = {"slack.slack_read_channel", "slack.slack_read_thread"};
  slackChatGPT.scopeListTool = "slack.slack_list_user_channels";
  slackChatGPT.version = ConnectorCatalog::VersionRule::channelTimestamp;
  slackChatGPT.scope = ConnectorCatalog::ScopeRule::channelInExternalID;
  slackChatGPT.selfRule = ConnectorCatalog::SelfRule::authorID;
  entries.push_back(std::move(slackChatGPT));

  Entry gmail;
  gmail.id = "gmail";
  gmail.name = "Gmail";
  gmail.cli = ConnectorCLI::codex;
  gmail.server = Server::chatGPTApp("connector_2128aebfecb84f64a069897515042a44", "gmail");
  gmail.service = "connector-gmail";
  gmail.readTools = {"gmail.search_email_ids", "gmail.batch_read_email", "gmail.read_email"};
  gmail.scopeListTool = "gmail.list_labels";
  gmail.version = ConnectorCatalog::VersionRule::itemID;
  gmail.scope = ConnectorCatalog::ScopeRule::labelsInclude;
  gmail.selfRule = ConnectorCatalog::SelfRule::sentFrom;
  entries.push_back(std::move(gmail));

  Entry drive;
  drive.id = "google-drive";
  drive.name = "Google Drive";
  drive.cli = ConnectorCLI::codex;
  drive.server = Server::chatGPTApp("connector_5f3c8c41a1e54ad7a76272c89e2554fa", "google_drive");
  drive.service = "connector-google-drive";
  drive.readTools = {"google_drive.list_folder_page", "google_drive.get_file_metadata",
                     "google_drive.get_document_text"};
  // The folder listing serves both as a read tool and as the scope list; the Slack and Gmail scope
  // list tools are not among their read tools.
  drive.scopeListTool = "google_drive.list_folder_page";
  drive.version = ConnectorCatalog::VersionRule::modifiedTime;
  drive.scope = ConnectorCatalog::ScopeRule::parentFolder;
  drive.selfRule = ConnectorCatalog::SelfRule::soleOwnerAndLastModifier;
  entries.push_back(std::move(drive));

  Entry zoom;
  zoom.id = "zoom";
  zoom.name = "Zoom";
  zoom.cli = ConnectorCLI::codex;
  zoom.server = Server::chatGPTApp("asdk_app_69373a13116c819189d046aea1278836", "zoom");
  zoom.service = "connector-zoom";
  zoom.readTools = {"zoom.recordings_list", "zoom.get_meeting_assets"};
  // There is no scopeListTool here: the scope rule is `me`, so the entry offers no list of scopes
  // to choose from.
  zoom.version = ConnectorCatalog::VersionRule::itemID;
  zoom.scope = ConnectorCatalog::ScopeRule::me;
  zoom.selfRule = ConnectorCatalog::SelfRule::never;
  // Only the listing tool has a key set. zoom.get_meeting_assets has no row in this map; its limit
  // is the listedOnly rule below.
  zoom.argumentKeys = {{"zoom.recordings_list", {"from", "to", "page_size", "next_page_token", "link_id"}}};
  // Ties the two read tools together: a `meetingId` must be a `uuid` or `id` that
  // zoom.recordings_list returned earlier under `meetings`. The tool names must match those in
  // readTools exactly.
  zoom.listedOnly = ConnectorCatalog::ListedOnly{
      .tool = "zoom.get_meeting_assets",
      .argument = "meetingId",
      .list = "zoom.recordings_list",
      .container = "meetings",
      .idKeys = {"uuid", "id"},
  };
  entries.push_back(std::move(zoom));

  return entries;
}

// Takes both letter cases, so 'b' and 'B' each give 11. The -1 lies outside the digit range 0 to
// 15, which lets the caller test for a bad digit with a sign check.
int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One round of percent-decoding as for URL components ("+" stays a plus);
// none for a "%" without two hexadecimal digits or a result that is not UTF-8.
std::optional<std::string> decodeOnce(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded.push_back(text[i]);
      continue;
    }
    // Both digits must lie inside the text: "%4" has size 2 and fails at i = 0, while "%41" has
    // size 3 and passes.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hexDigitValue(text[i + 1]);
    const int low = hexDigitValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    decoded.push_back(static_cast<char>(high * 16 + low));
    // Skips the two digits; the loop's own ++i then steps past the last of them.
    i += 2;
  }
  // Checked on the whole result, not per escape, because one character may span several escapes:
  // "%C3%A9" is valid only once both bytes are joined.
  if (!platform::isValidUtf8(decoded)) return std::nullopt;
  return decoded;
}

}  // namespace

std::string_view rawValue(ConnectorCLI cli) { return platform::rawValue(kConnectorCLIRawValues, cli); }

std::optional<ConnectorCLI> connectorCLIFromRawValue(std::string_view text) {
  return platform::caseForRawValue(kConnectorCLIRawValues, text);
}

nlohmann::json toJson(ConnectorCLI cli) { return rawValueJson(kConnectorCLIRawValues, cli); }

std::expected<ConnectorCLI, platform::JsonError> connectorCLIFromJson(const nlohmann::json& value,
                                                                      std::string_view path) {
  return rawValueFromJson(kConnectorCLIRawValues, value, path);
}

const std::vector<ConnectorCatalog::Entry>& ConnectorCatalog::entries() {
  // A function-local static is initialised once even when several threads make the first call
  // together. The vector never grows afterwards, which keeps the pointers from entry() valid.
  static const std::vector<Entry> catalog = buildEntries();
  return catalog;
}

const ConnectorCatalog::Entry* ConnectorCatalog::entry(std::string_view id) {
  for (const Entry& candidate : entries()) {
    if (candidate.id == id) return &candidate;
  }
  return nullptr;
}

// "%2520" becomes "%20" and then a space. "100%" fails in the first round and comes back
// unchanged; "a%25" becomes "a%", fails in the second and stays "a%". A text encoded three times
// keeps one layer, since there is no third round.
std::string ConnectorCatalog::percentDecoded(std::string_view text) {
  auto first = decodeOnce(text);
  if (!first || *first == text) return std::string(text);
  auto second = decodeOnce(*first);
  if (!second || *second == *first) return *first;
  return *second;
}

}  // namespace nuvaro::core
