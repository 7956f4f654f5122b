/*
 * Fixes the content of the built-in connector catalog: which entries exist, in what order, and
 * which tools, arguments and rules each one carries. entry() hands out pointers into the shared
 * list that entries() returns, and nullptr for an unknown id. Most checks compare literal values,
 * so an edit to the catalog has to be repeated here on purpose. The remaining tests cover the
 * percent decoding helper and the stored texts of the command line tools.
 */
#include "core/assistant/connector_catalog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nuvaro::core {
namespace {

using Catalog = ConnectorCatalog;

TEST(ConnectorCatalogTest, EntriesComeInCatalogOrderAndLookUpExactly) {
  std::vector<std::string> ids;
  // The order is part of the contract; the pointer comparison below also relies on "slack-chatgpt"
  // being second.
  for (const auto& entry : Catalog::entries()) ids.push_back(entry.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"slack", "slack-chatgpt", "gmail", "google-drive", "zoom"}));

  const auto* codexSlack = Catalog::entry("slack-chatgpt");
  ASSERT_NE(codexSlack, nullptr);
  EXPECT_EQ(codexSlack->cli, ConnectorCLI::codex);
  EXPECT_TRUE(codexSlack->usesCodex());
  EXPECT_EQ(codexSlack, &Catalog::entries()[1]);  // built once and shared

  // Lookup does no case folding, trimming or separator replacement, so near misses must fail like
  // any unknown id.
  for (std::string_view missing : {"Slack", "google_drive", "", " slack"}) {
    EXPECT_EQ(Catalog::entry(missing), nullptr) << missing;
  }
}

// Two entries can reach the same service through different tools, so the service name alone does
// not identify an entry; the id does.
TEST(ConnectorCatalogTest, BothSlackEntriesShareTheServiceAndDifferInToolAndServer) {
  const auto& claude = *Catalog::entry("slack");
  const auto& codex = *Catalog::entry("slack-chatgpt");
  EXPECT_EQ(claude.service, "connector-slack");
  EXPECT_EQ(codex.service, "connector-slack");
  EXPECT_NE(claude.cli, codex.cli);
  EXPECT_NE(claude.server, codex.server);

  // The Claude entry's tool names carry this prefix, while the Codex entry uses "slack." for the
  // same two reads. A tool name from one entry therefore does not match in the other.
  const std::string prefix(Catalog::slackToolPrefix);
  EXPECT_EQ(claude.server,
            Catalog::Server::claudeAI(std::string(Catalog::slackServerName), std::string(Catalog::slackServerURL)));
  EXPECT_TRUE(std::string_view(Catalog::slackServerURL).starts_with("https://"));
  EXPECT_TRUE(std::string_view(Catalog::slackServerURL).ends_with("/mcp"));
  EXPECT_EQ(claude.readTools, (std::vector<std::string>{prefix + "slack_read_channel", prefix + "slack_read_thread"}));
  EXPECT_EQ(claude.scopeListTool, prefix + "slack_list_user_channels");
  EXPECT_EQ(claude.profileTool, prefix + "slack_read_user_profile");
  EXPECT_EQ(codex.server, Catalog::Server::chatGPTApp("asdk_app_69a1d78e929881919bba0dbda1f6436d", "slack"));
  EXPECT_EQ(codex.readTools, (std::vector<std::string>{"slack.slack_read_channel", "slack.slack_read_thread"}));

  // The Claude Slack entry was just shown to have a profile tool, so a count of 1 proves that the
  // other four have none.
  int withProfile = 0;
  for (const auto& entry : Catalog::entries()) withProfile += entry.hasProfileTool() ? 1 : 0;
  EXPECT_EQ(withProfile, 1);
}

TEST(ConnectorCatalogTest, OnlyZoomRestrictsArgumentsAndListedIdentifiers) {
  // Empty argumentKeys and an absent listedOnly are the normal state, so a restriction added to
  // another connector by mistake is caught here.
  for (const auto& entry : Catalog::entries()) {
    if (entry.id == "zoom") continue;
    EXPECT_TRUE(entry.argumentKeys.empty()) << entry.id;
    EXPECT_FALSE(entry.listedOnly.has_value()) << entry.id;
  }
  const auto& zoom = *Catalog::entry("zoom");
  // The argument names form a set, so their order does not matter, unlike the id keys of
  // listedOnly below.
  EXPECT_EQ(zoom.argumentKeys,
            (std::map<std::string, std::set<std::string>>{
                {"zoom.recordings_list", {"from", "to", "page_size", "next_page_token", "link_id"}}}));
  const Catalog::ListedOnly expected{
      "zoom.get_meeting_assets", "meetingId", "zoom.recordings_list", "meetings", {"uuid", "id"}};
  EXPECT_EQ(zoom.listedOnly, expected);
  Catalog::ListedOnly reordered = expected;
  reordered.idKeys = {"id", "uuid"};
  EXPECT_NE(reordered, expected);  // id keys compare in order
  EXPECT_EQ(zoom.scopeListTool, std::nullopt);
  EXPECT_EQ(zoom.selfRule, Catalog::SelfRule::never);

  // A copy can be changed without touching the catalog.
  auto copy = zoom;
  copy.listedOnly.reset();
  EXPECT_TRUE(Catalog::entry("zoom")->listedOnly.has_value());
}

// One Drive tool serves two roles, so renaming it means changing both readTools and scopeListTool.
// It must also stay first among the read tools.
TEST(ConnectorCatalogTest, DriveFolderListingIsBothReadToolAndScopeList) {
  const auto& drive = *Catalog::entry("google-drive");
  EXPECT_EQ(drive.readTools.front(), "google_drive.list_folder_page");
  EXPECT_EQ(drive.scopeListTool, "google_drive.list_folder_page");
  EXPECT_EQ(drive.version, Catalog::VersionRule::modifiedTime);
  EXPECT_EQ(drive.scope, Catalog::ScopeRule::parentFolder);
  EXPECT_EQ(drive.selfRule, Catalog::SelfRule::soleOwnerAndLastModifier);
  EXPECT_EQ(Catalog::entry("gmail")->scope, Catalog::ScopeRule::labelsInclude);
}

// Decoding works on the whole text, one round at a time, and a round that fails leaves the text as
// it was before that round. For "a%25252Fb" the first round gives "a%252Fb" and the second
// "a%2Fb", where it stops. Malformed escapes and bytes that are not UTF-8 both count as failure,
// so "100%2" and "%FF" come back unchanged.
TEST(ConnectorCatalogTest, PercentDecodingUndoesAtMostTwoRounds) {
  const struct {
    std::string_view text;
    std::string_view decoded;
  } cases[] = {
      {"a%2Fb", "a/b"},
      {"a%252Fb", "a/b"},
      {"a%25252Fb", "a%2Fb"},  // a third round is left alone
      {"100%", "100%"},        // malformed escape
      {"100%2", "100%2"},
      {"%zz", "%zz"},
      {"plain", "plain"},
      {"a+b", "a+b"},       // a plus stays a plus
      {"%E3%81%82", "あ"},  // UTF-8 bytes
      {"%FF", "%FF"},       // not UTF-8: kept
      {"50%25", "50%"},     // the second round fails on "50%": the first result stays
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Catalog::percentDecoded(c.text), c.decoded) << c.text;
}

// The stored text is "claudeCode", not the snake case form. In JSON a wrong spelling and a wrong
// type are reported as different error kinds.
TEST(ConnectorCatalogTest, CLIRawTextsAndJson) {
  EXPECT_EQ(rawValue(ConnectorCLI::claudeCode), "claudeCode");
  EXPECT_EQ(connectorCLIFromRawValue("codex"), ConnectorCLI::codex);
  EXPECT_EQ(connectorCLIFromRawValue("claude_code"), std::nullopt);
  EXPECT_EQ(toJson(ConnectorCLI::codex), nlohmann::json("codex"));
  EXPECT_EQ(connectorCLIFromJson(nlohmann::json("claudeCode")), ConnectorCLI::claudeCode);
  EXPECT_EQ(connectorCLIFromJson(nlohmann::json("Codex")).error().kind, platform::JsonErrorKind::unknownValue);
  EXPECT_EQ(connectorCLIFromJson(nlohmann::json(1)).error().kind, platform::JsonErrorKind::wrongType);
}

}  // namespace
}  // namespace nuvaro::core
