/*
 * Turns the tool definitions into the JSON that clients see and answers lookups by tool name. The
 * definitions are built once, on first use, and shared by the lookup, the listing and the argument
 * filter. A listing wraps each definition in an object with input and output schemas and hints;
 * whether a tool writes decides its hints, its output schema and whether a read-only listing
 * leaves it out. The small schema builders at the top return fresh objects, so callers may move or
 * extend them freely.
 */
#include "mcp/catalog/tool_catalog.h"

#include <algorithm>

#include "mcp/catalog/tool_definitions.h"

namespace nuvaro::mcp {
namespace {

using json = nlohmann::json;

json typeOnly(std::string_view type) {
  json schema = json::object();
  schema["type"] = type;
  return schema;
}

// {"type": [first, "null"]}: a value that may be JSON null.
json nullable(std::string_view type) {
  json schema = json::object();
  schema["type"] = json::array({type, "null"});
  return schema;
}

json arrayOfObjects() {
  json schema = typeOnly("array");
  schema["items"] = typeOnly("object");
  return schema;
}

// Shared by the tools that change memory. Both fields are required, so a refused or queued change
// carries a message just as an applied one does.
json writeResultSchema() {
  json outcome = typeOnly("string");
  outcome["enum"] = json::array({"applied", "refused", "queued"});
  json properties = json::object();
  properties["outcome"] = std::move(outcome);
  properties["message"] = typeOnly("string");
  json schema = typeOnly("object");
  schema["properties"] = std::move(properties);
  schema["required"] = json::array({"outcome", "message"});
  return schema;
}

// Read results declare no "additionalProperties": the memory tools add
// "stop_reason", "candidates" and "references" to them.
json readResultSchema(MCPToolName name) {
  json properties = json::object();
  // A session result is one object that may be null, with a flag for truncation; the other reading
  // tools return a list.
  if (name == MCPToolName::getSession) {
    properties["session"] = nullable("object");
    properties["truncated"] = typeOnly("boolean");
  } else {
    properties["items"] = arrayOfObjects();
  }
  // Comes on top of "items" from the branch above, so a connections result declares all three.
  if (name == MCPToolName::getConnections) {
    properties["node"] = nullable("object");
    properties["candidates"] = arrayOfObjects();
  }
  properties["notice"] = typeOnly("string");
  properties["now"] = typeOnly("string");
  properties["time_zone"] = typeOnly("string");
  properties["next_cursor"] = nullable("string");

  json schema = typeOnly("object");
  schema["properties"] = std::move(properties);
  schema["required"] = json::array({"notice", "now", "time_zone"});
  return schema;
}

}  // namespace

const std::vector<MCPToolCatalog::Tool>& MCPToolCatalog::tools() {
  // Built on the first call, and thread-safe by the language's rule for local statics. The vector
  // is not changed afterwards, so pointers and references into it stay valid.
  static const std::vector<Tool> definitions = makeToolDefinitions();
  return definitions;
}

const MCPToolCatalog::Tool* MCPToolCatalog::definition(MCPToolName name) {
  const auto& all = tools();
  auto found = std::find_if(all.begin(), all.end(), [name](const Tool& tool) { return tool.name == name; });
  return found == all.end() ? nullptr : &*found;
}

json MCPToolCatalog::toolObject(const Tool& tool) {
  // Starts as an array so that a tool without required arguments shows [] and not null.
  json required = json::array();
  for (const std::string& key : tool.required) required.push_back(key);
  json input = typeOnly("object");
  input["properties"] = tool.properties;
  input["required"] = std::move(required);
  input["additionalProperties"] = false;

  json annotations = json::object();
  // Uses the same check that filters the read-only listing, so a tool hinted as read-only is also
  // one that listing keeps.
  annotations["readOnlyHint"] = !isWriteTool(tool.name);
  annotations["destructiveHint"] = tool.name == MCPToolName::forgetBrainItem;
  annotations["openWorldHint"] = false;

  json object = json::object();
  object["name"] = rawValue(tool.name);
  object["description"] = tool.preface + " " + tool.description;
  object["inputSchema"] = std::move(input);
  object["outputSchema"] = outputSchema(tool.name);
  object["annotations"] = std::move(annotations);
  return object;
}

json MCPToolCatalog::listing(bool readOnly) {
  json list = json::array();
  for (const Tool& tool : tools()) {
    if (readOnly && isWriteTool(tool.name)) continue;
    list.push_back(toolObject(tool));
  }
  return list;
}

json MCPToolCatalog::outputSchema(MCPToolName name) {
  return isWriteTool(name) ? writeResultSchema() : readResultSchema(name);
}

std::vector<std::string> MCPToolCatalog::argumentNames(const json& arguments, MCPToolName name) {
  std::vector<std::string> names;
  const Tool* tool = definition(name);
  // Must come before the loop, which uses `tool` and calls key(); the JSON library throws when
  // key() is called on an iterator of a non-object.
  if (tool == nullptr || !arguments.is_object()) return names;
  for (auto member = arguments.begin(); member != arguments.end(); ++member) {
    // Only names the tool declares pass, so text that a caller invents as a key does not reach the
    // result.
    if (tool->properties.contains(member.key())) names.push_back(member.key());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace nuvaro::mcp
