// The twenty tool definitions of the catalog, in catalog order.
#pragma once

#include <vector>

#include "mcp/catalog/tool_catalog.h"

namespace nuvaro::mcp {

// Builds the definitions afresh; MCPToolCatalog::tools() keeps one copy.
std::vector<MCPToolCatalog::Tool> makeToolDefinitions();

}  // namespace nuvaro::mcp
