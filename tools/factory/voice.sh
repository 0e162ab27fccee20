#!/bin/bash
# One voicing round: measure the set as built, trim the levels, write the file
# again and measure once more.
set -e
cd "$(dirname "$0")/../.."
. scripts/env.sh
levels="$PWD/build/release/factory_levels.tsv"
measure() {
    cmake --build build/release --target orvo_tests -j 8 | tail -n 3 >&2
    ORVO_FACTORY_LEVELS="$levels" build/release/tests/orvo_tests \
        --gtest_filter='FactorySetTest.EveryVisiblePresetSoundsAtTheSetsLevel' > /dev/null || true
}
measure
python3 tools/factory/make_factory.py "$levels"
measure
cat "$levels"
