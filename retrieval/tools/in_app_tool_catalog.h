// The ten read tools the in-app assistant's model may call: their names,
// Japanese descriptions and argument schemas, in the order the host offers
// them. A vocabulary of its own beside the MCP server's catalog.
#pragma once

#include <span>
#include <string>

namespace nuvaro::retrieval {

struct ToolCatalog {
  // One tool as the worker's answer turn carries it.
  struct Entry {
    std::string name;
    std::string description;
    std::string schemaJSON;  // {"properties":{…},"type":"object"}, sorted keys, no spaces, raw UTF-8
  };

  // The ten tools in catalog order, built once per process.
  static std::span<const Entry> entries();
};

}  // namespace nuvaro::retrieval
