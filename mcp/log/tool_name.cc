/*
 * Looks names up in both directions in the header's one table, and lists the offered tools by
 * walking allMCPToolNames, which keeps them in declaration order.
 */
#include "mcp/log/tool_name.h"

namespace nuvaro::mcp {

std::string_view rawValue(MCPToolName name) { return platform::rawValue(kMCPToolNameRawValues, name); }

std::optional<MCPToolName> mcpToolNameFromRawValue(std::string_view text) {
  return platform::caseForRawValue(kMCPToolNameRawValues, text);
}

std::vector<MCPToolName> offeredMCPToolNames(bool readOnly) {
  std::vector<MCPToolName> names;
  for (MCPToolName name : allMCPToolNames) {
    if (readOnly && isWriteTool(name)) continue;
    names.push_back(name);
  }
  return names;
}

}  // namespace nuvaro::mcp
