// nuvaro-mcp: the MCP server that outside AI tools launch; it speaks JSON-RPC
// over standard input and output until the input ends.
#include "mcp/server/line_loop.h"

int main(int argc, char** argv) { return nuvaro::mcp::runMCPServerProgram(argc, argv); }
