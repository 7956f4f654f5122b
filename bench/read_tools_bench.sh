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

if ! command -v sqlite3 >/dev/null; then
  echo "read_tools_bench: installing sqlite3" >&2
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends sqlite3
fi

reference=$build/reference-memory
if [[ ! -f $reference/node_modules/@modelcontextprotocol/server-memory/dist/index.js ]]; then
  echo "read_tools_bench: installing the reference memory server into $reference" >&2
  mkdir -p "$reference"
  npm install --prefix "$reference" --no-audit --no-fund --no-save @modelcontextprotocol/server-memory
fi

if [[ ! -f $build/CMakeCache.txt ]]; then
  if [[ $build != build/release ]]; then
    echo "read_tools_bench: $build is not a configured build folder" >&2
    exit 1
  fi
  ./scripts/setup
  cmake --preset release
fi
cmake --build "$build" --target nuvaro_bench nuvaro-mcp

NUVARO_REFERENCE_MEMORY_SERVER=${NUVARO_REFERENCE_MEMORY_SERVER:-$PWD/$reference/node_modules/@modelcontextprotocol/server-memory/dist/index.js} \
  exec "$build/bench/nuvaro_bench" --benchmark_filter='BM_LargeStore' "$@"
