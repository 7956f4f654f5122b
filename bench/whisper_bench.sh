#!/usr/bin/env bash
# The Whisper-family engine's benchmarks: 30 s of audio on a base-sized model
# of random weights through NuvaroWorker beside whisper.cpp's own whisper-cli
# and whisper-bench on the same file, and the load time and memory of the
# tiny, base and small shapes. Builds the two tools in whisper.cpp's build
# folder from scripts/setup (on the same ggml as the worker) first.
#
#   bench/whisper_bench.sh [build folder] [extra nuvaro_worker_bench arguments...]
#
# The build folder defaults to build/release (configured with the release
# preset when it is missing). The model files (75, 141 and 465 MB) and the
# WAV files are written on the first run into <build folder>/bench-whisper and
# reused afterwards. On random weights every window decodes to its limit with
# every temperature fallback: the run takes about ten minutes.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/release}
shift || true

if [[ ! -f $build/CMakeCache.txt ]]; then
  if [[ $build != build/release ]]; then
    echo "whisper_bench: $build is not a configured build folder" >&2
    exit 1
  fi
  ./scripts/setup
  cmake --preset release
fi
./scripts/setup
cmake --build build/third_party/whisper-build -j "${NUVARO_SETUP_JOBS:-3}" --target whisper-cli whisper-bench
cmake --build "$build" --target nuvaro_worker_bench NuvaroWorker

exec "$build/bench/nuvaro_worker_bench" --benchmark_filter='BM_Whisper' "$@"
