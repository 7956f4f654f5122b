// The closed, ordered set of the twenty MCP tools and their wire names.
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/text/raw_values.h"

namespace nuvaro::mcp {

// One tool of the server. The declaration order is significant: it is the
// order of allMCPToolNames and of the tool names shown in the unknown-tool
// error. (The tool listing has an order of its own, set by the catalog.)
enum class MCPToolName {
  search,
  getContext,
  getSession,
  listSessions,
  listActionItems,
  listEvents,
  count,
  searchNotes,
  listNotes,
  getNote,
  getAttachmentText,
  listWorkflowResults,
  getConnections,
  getConnectionTimeline,
  lookUpBrain,
  listBrainItems,
  getBrainItem,
  addBrainItem,
  resolveBrainItem,
  forgetBrainItem,
};

// The wire names: the tool's "name" in the listing, the name a client sends
// in tools/call and the access log's "tool". Fixed texts, never computed.
inline constexpr platform::RawValueTable<MCPToolName, 20> kMCPToolNameRawValues{{
    {MCPToolName::search, "nuvaro_search"},
    {MCPToolName::getContext, "nuvaro_get_context"},
    {MCPToolName::getSession, "nuvaro_get_session"},
    {MCPToolName::listSessions, "nuvaro_list_sessions"},
    {MCPToolName::listActionItems, "nuvaro_list_action_items"},
    {MCPToolName::listEvents, "nuvaro_list_events"},
    {MCPToolName::count, "nuvaro_count"},
    {MCPToolName::searchNotes, "nuvaro_search_notes"},
    {MCPToolName::listNotes, "nuvaro_list_notes"},
    {MCPToolName::getNote, "nuvaro_get_note"},
    {MCPToolName::getAttachmentText, "nuvaro_get_attachment_text"},
    {MCPToolName::listWorkflowResults, "nuvaro_list_workflow_results"},
    {MCPToolName::getConnections, "nuvaro_get_connections"},
    {MCPToolName::getConnectionTimeline, "nuvaro_get_connection_timeline"},
    {MCPToolName::lookUpBrain, "nuvaro_look_up_brain"},
    {MCPToolName::listBrainItems, "nuvaro_list_brain_items"},
    {MCPToolName::getBrainItem, "nuvaro_get_brain_item"},
    {MCPToolName::addBrainItem, "nuvaro_add_brain_item"},
    {MCPToolName::resolveBrainItem, "nuvaro_resolve_brain_item"},
    {MCPToolName::forgetBrainItem, "nuvaro_forget_brain_item"},
}};

// Every tool, in declaration order.
inline constexpr std::array<MCPToolName, 20> allMCPToolNames = [] {
  std::array<MCPToolName, 20> names{};
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = kMCPToolNameRawValues[i].first;
  return names;
}();

// The tool's wire name, e.g. "nuvaro_search".
std::string_view rawValue(MCPToolName name);

// The tool whose wire name is exactly `text` (case-sensitive, no trimming,
// no prefix matching); none for any other text, the empty text included.
std::optional<MCPToolName> mcpToolNameFromRawValue(std::string_view text);

// True for the three tools that change memory (add, resolve, forget): the
// server hides them when read-only and checks the memory-change permission
// before running one. False for the seventeen reading tools.
constexpr bool isWriteTool(MCPToolName name) {
  return name == MCPToolName::addBrainItem || name == MCPToolName::resolveBrainItem ||
         name == MCPToolName::forgetBrainItem;
}

// The tools a client may call, in declaration order: all twenty, or the
// seventeen reading tools when the server runs read-only.
std::vector<MCPToolName> offeredMCPToolNames(bool readOnly);

}  // namespace nuvaro::mcp
