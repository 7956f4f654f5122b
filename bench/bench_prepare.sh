# Sourced by the benchmark scripts that run nuvaro_bench beside the sqlite3
# command-line program: installs Debian's sqlite3 when it is missing, and
# builds nuvaro_bench and nuvaro-mcp in the build folder, configuring the
# release preset first when build/release is not configured yet.
#
#   prepare_mcp_bench <script name> <build folder>
prepare_mcp_bench() {
  local name=$1 build=$2
  if ! command -v sqlite3 >/dev/null; then
    echo "$name: installing sqlite3" >&2
    local sudo_cmd=()
    if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
    "${sudo_cmd[@]}" apt-get update
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends sqlite3
  fi
  if [[ ! -f $build/CMakeCache.txt ]]; then
    if [[ $build != build/release ]]; then
      echo "$name: $build is not a configured build folder" >&2
      exit 1
    fi
    ./scripts/setup
    cmake --preset release
  fi
  cmake --build "$build" --target nuvaro_bench nuvaro-mcp
}
