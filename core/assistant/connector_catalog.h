// The built-in connector catalog: the outside services a workflow can read
// through the user's agent tools (Claude Code, Codex), with the server, tools
// and item rules of each.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/json/reader.h"
#include "platform/text/raw_values.h"

namespace nuvaro::core {

// The agent tool that reads a connector.
enum class ConnectorCLI { claudeCode, codex };

inline constexpr platform::RawValueTable<ConnectorCLI, 2> kConnectorCLIRawValues{{
    {ConnectorCLI::claudeCode, "claudeCode"},
    {ConnectorCLI::codex, "codex"},
}};

std::string_view rawValue(ConnectorCLI cli);
// The tool whose raw text is exactly `text`; none for any other text.
std::optional<ConnectorCLI> connectorCLIFromRawValue(std::string_view text);

// In JSON the raw text as a string; another type is `wrongType`, another
// text `unknownValue`.
nlohmann::json toJson(ConnectorCLI cli);
std::expected<ConnectorCLI, platform::JsonError> connectorCLIFromJson(const nlohmann::json& value,
                                                                      std::string_view path = {});

// The fixed catalog. Its data are ASCII constants, so its records compare
// byte for byte.
struct ConnectorCatalog {
  // The server through which the agent tool reaches the service.
  struct Server {
    // An MCP server Claude Code knows under `name`, served at `url`.
    struct ClaudeAI {
      std::string name;
      std::string url;
      bool operator==(const ClaudeAI&) const = default;
    };
    // An app connector of the ChatGPT service that Codex uses.
    struct ChatGPTApp {
      std::string id;
      std::string name;
      bool operator==(const ChatGPTApp&) const = default;
    };

    std::variant<ClaudeAI, ChatGPTApp> value;

    static Server claudeAI(std::string name, std::string url) { return {ClaudeAI{std::move(name), std::move(url)}}; }
    static Server chatGPTApp(std::string id, std::string name) { return {ChatGPTApp{std::move(id), std::move(name)}}; }
    bool operator==(const Server&) const = default;
  };

  // How an item's version is told.
  enum class VersionRule { channelTimestamp, itemID, modifiedTime };
  // How an item is found to lie in a chosen scope.
  enum class ScopeRule { channelInExternalID, labelsInclude, parentFolder, me };
  // How an item the user made is recognised.
  enum class SelfRule { authorID, sentFrom, soleOwnerAndLastModifier, never };

  // Calls of `tool` may name in `argument` only an identifier that an earlier
  // result of `list` listed, under `container`, keyed by one of `idKeys`.
  struct ListedOnly {
    std::string tool;
    std::string argument;
    std::string list;
    std::string container;
    std::vector<std::string> idKeys;
    bool operator==(const ListedOnly&) const = default;
  };

  // One connector, identified by `id`.
  struct Entry {
    std::string id;
    std::string name;
    ConnectorCLI cli = ConnectorCLI::claudeCode;
    Server server;
    std::string service;
    std::vector<std::string> readTools;
    std::optional<std::string> scopeListTool;
    std::optional<std::string> profileTool;
    VersionRule version = VersionRule::itemID;
    ScopeRule scope = ScopeRule::me;
    SelfRule selfRule = SelfRule::never;
    std::map<std::string, std::set<std::string>> argumentKeys;  // tool name -> allowed argument keys
    std::optional<ListedOnly> listedOnly;

    bool hasProfileTool() const { return profileTool.has_value(); }
    bool usesCodex() const { return cli == ConnectorCLI::codex; }
    bool operator==(const Entry&) const = default;
  };

  // The user's Claude Code set-up for the chat service's hosted MCP server:
  // the server name Claude Code knows it under, its address, and the prefix
  // Claude Code puts before that server's tool names.
  static constexpr std::string_view slackServerName = "slack";
  static constexpr std::string_view slackServerURL = "https://mcp.slack.com/mcp";
  static constexpr std::string_view slackToolPrefix = "mcp__slack__";

  // The five entries in catalog order: "slack", "slack-chatgpt", "gmail",
  // "google-drive", "zoom". Built once on first use; never changes.
  static const std::vector<Entry>& entries();

  // The entry whose id is exactly `id` (no trimming, letter case counts);
  // nullptr for any other text. The pointer stays valid for the process.
  static const Entry* entry(std::string_view id);

  // `text` with its percent-escapes undone, at most twice: a text encoded
  // twice ("%2520") comes back fully decoded. A decoding that fails (a
  // malformed escape, bytes that are not UTF-8) or changes nothing stops
  // there and keeps the text it had.
  static std::string percentDecoded(std::string_view text);
};

}  // namespace nuvaro::core

template <>
struct std::hash<nuvaro::core::ConnectorCLI> {
  std::size_t operator()(nuvaro::core::ConnectorCLI cli) const noexcept {
    return std::hash<std::string_view>{}(nuvaro::core::rawValue(cli));
  }
};
