#!/usr/bin/env bash
# Every reading tool of nuvaro-mcp on the large store (1M segments, 100k
# memory claims), quiet and while a writer records, beside the same
# statements in sqlite3, and the memory look-up beside the reference MCP
# memory server. Installs Debian's sqlite3 when it is missing, and the
# reference server with npm into <build folder>/reference-memory (never
# committed) on first use.
#
#   bench/read_tools_bench.sh [build folder] [extra nuvaro_bench arguments...]
#
# The large store is generated on the first run into
# <build folder>/bench-stores and reused afterwards. NUVARO_BENCH_CALLS sets
# the calls per case (30 when unset).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/release}
shift || true

source bench/bench_prepare.sh
prepare_mcp_bench read_tools_bench "$build"

reference=$build/reference-memory
if [[ ! -f $reference/node_modules/@modelcontextprotocol/server-memory/dist/index.js ]]; then
  echo "read_tools_bench: installing the reference memory server into $reference" >&2
  mkdir -p "$reference"
  npm install --prefix "$reference" --no-audit --no-fund --no-save @modelcontextprotocol/server-memory
fi

NUVARO_REFERENCE_MEMORY_SERVER=${NUVARO_REFERENCE_MEMORY_SERVER:-$PWD/$reference/node_modules/@modelcontextprotocol/server-memory/dist/index.js} \
  exec "$build/bench/nuvaro_bench" --benchmark_filter='BM_LargeStore' "$@"
