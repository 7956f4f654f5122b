#!/usr/bin/env bash
# The MCP server's benchmarks: nuvaro_search and nuvaro_list_workflow_results
# tools/calls over 1M segments against the same statements in the sqlite3
# command-line program, and initialize after start. Installs Debian's sqlite3
# when it is missing.
#
#   bench/mcp_bench.sh [build folder] [extra nuvaro_bench arguments...]
#
# The build folder defaults to build/release (configured with the release
# preset when it is missing). The 1M-segment data folder is generated on the
# first run into <build folder>/bench-stores and reused afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/release}
shift || true

if ! command -v sqlite3 >/dev/null; then
  echo "mcp_bench: installing sqlite3" >&2
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends sqlite3
fi

if [[ ! -f $build/CMakeCache.txt ]]; then
  if [[ $build != build/release ]]; then
    echo "mcp_bench: $build is not a configured build folder" >&2
    exit 1
  fi
  ./scripts/setup
  cmake --preset release
fi
cmake --build "$build" --target nuvaro_bench nuvaro-mcp

exec "$build/bench/nuvaro_bench" --benchmark_filter='BM_MCP|BM_SqliteCLI' "$@"
