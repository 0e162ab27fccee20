#!/usr/bin/env bash
# Builds Orvo (Release) and starts the standalone program.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/deps.sh
. scripts/env.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVO_BENCHMARKS=OFF
cmake --build build/release --target Orvo_Standalone -j "$ORVO_JOBS"
exec build/release/Orvo_artefacts/Release/Standalone/Orvo "$@"
