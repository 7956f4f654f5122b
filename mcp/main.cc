// nuvaro-mcp: the MCP server that outside AI tools launch over standard
// input and output. Until the server lands this only says so and exits.
#include <iostream>

int main() {
  std::cerr << "nuvaro-mcp: the MCP server is not built yet\n";
  return 1;
}
