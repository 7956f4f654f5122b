/*
 * Pins the wire names of the MCP tools, their order, and the split into reading and writing tools.
 * Counts and some names are literals here, so adding, removing or moving a tool can require a
 * matching change in these expectations.
 */
#include "mcp/log/tool_name.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace nuvaro::mcp {
namespace {

TEST(ToolNameTest, LookUpIsExact) {
  EXPECT_EQ(mcpToolNameFromRawValue("nuvaro_search"), MCPToolName::search);
  EXPECT_EQ(mcpToolNameFromRawValue("nuvaro_forget_brain_item"), MCPToolName::forgetBrainItem);
  // Near misses of real names: changed case, outer spaces, no prefix, one letter short, and an
  // underscore too many.
  for (std::string_view text : {"Nuvaro_search", "NUVARO_SEARCH", " nuvaro_search", "nuvaro_search ", "search",
                                "nuvaro_searc", "nuvaro_search_notes_", ""}) {
    EXPECT_EQ(mcpToolNameFromRawValue(text), std::nullopt) << text;
  }
}

TEST(ToolNameTest, AllCasesRoundTripInDeclarationOrder) {
  ASSERT_EQ(allMCPToolNames.size(), 20u);
  EXPECT_EQ(allMCPToolNames.front(), MCPToolName::search);
  EXPECT_EQ(allMCPToolNames.back(), MCPToolName::forgetBrainItem);
  // Two tools sharing a wire name would leave fewer than 20 elements in the set.
  std::set<std::string_view> seen;
  for (MCPToolName name : allMCPToolNames) {
    EXPECT_TRUE(rawValue(name).starts_with("nuvaro_")) << rawValue(name);
    EXPECT_EQ(mcpToolNameFromRawValue(rawValue(name)), name);
    seen.insert(rawValue(name));
  }
  EXPECT_EQ(seen.size(), 20u);
  EXPECT_EQ(rawValue(MCPToolName::getConnectionTimeline), "nuvaro_get_connection_timeline");
  EXPECT_EQ(rawValue(MCPToolName::lookUpBrain), "nuvaro_look_up_brain");
}

TEST(ToolNameTest, WriteToolsAreTheThreeMemoryChanges) {
  EXPECT_TRUE(isWriteTool(MCPToolName::addBrainItem));
  EXPECT_TRUE(isWriteTool(MCPToolName::resolveBrainItem));
  EXPECT_TRUE(isWriteTool(MCPToolName::forgetBrainItem));
  EXPECT_FALSE(isWriteTool(MCPToolName::getBrainItem));

  const auto all = offeredMCPToolNames(false);
  const auto readOnly = offeredMCPToolNames(true);
  EXPECT_EQ(all.size(), 20u);
  ASSERT_EQ(readOnly.size(), 17u);
  // The three writing tools are declared last, so without them the list ends at the tool declared
  // just before.
  EXPECT_EQ(readOnly.back(), MCPToolName::getBrainItem);
  for (MCPToolName name : readOnly) EXPECT_FALSE(isWriteTool(name));
}

}  // namespace
}  // namespace nuvaro::mcp
