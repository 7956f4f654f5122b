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

source bench/bench_prepare.sh
prepare_mcp_bench mcp_bench "$build"

exec "$build/bench/nuvaro_bench" --benchmark_filter='BM_MCP|BM_SqliteCLI' "$@"
