// The MCP tool catalog: what a client learns about the twenty tools before
// calling one (name, description, input and output schemas, behaviour
// hints), the tools/list listing, and the argument names the access log
// records.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcp/log/tool_name.h"

namespace nuvaro::mcp {

// Only static members: the catalog holds no state of its own.
struct MCPToolCatalog {
  MCPToolCatalog() = delete;

  // One tool definition.
  struct Tool {
    MCPToolName name;
    std::string description;             // the tool's own description
    nlohmann::json properties;           // object: argument name -> property schema
    std::vector<std::string> required;   // argument names that must be present
    std::string preface;                 // placed before the description in the listing
    bool operator==(const Tool&) const = default;
  };

  // The twenty definitions in catalog order (the listing's order, not the
  // declaration order of MCPToolName). Built once; never fails.
  static const std::vector<Tool>& tools();

  // The first definition of `name`; null only if a tool lacked one (a bug).
  static const Tool* definition(MCPToolName name);

  // The listing object of `tool`: "name", "description" (preface, one space,
  // description), "inputSchema", "outputSchema" and "annotations".
  static nlohmann::json toolObject(const Tool& tool);

  // The array that tools/list returns: the tool objects in catalog order,
  // twenty, or seventeen without the memory-changing tools when `readOnly`.
  static nlohmann::json listing(bool readOnly);

  // The schema of the tool's structured result: the outcome schema for the
  // memory-changing tools, the read-result schema for the others.
  static nlohmann::json outputSchema(MCPToolName name);

  // The keys of a tools/call "arguments" object that the tool declares,
  // sorted; values are never looked at. Empty when `arguments` is not an
  // object.
  static std::vector<std::string> argumentNames(const nlohmann::json& arguments, MCPToolName name);
};

}  // namespace nuvaro::mcp
