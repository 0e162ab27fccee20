#!/bin/bash
# One voicing round: render the set as built, trim the levels, write the file
# again and rebuild the render tool with it.
set -e
cd "$(dirname "$0")/../.."
. scripts/env.sh
cmake --build build/release --target orvo_factory_render -j 8 > /dev/null
build/release/orvo_factory_render > build/release/factory_levels.tsv
python3 tools/factory/make_factory.py build/release/factory_levels.tsv
cmake --build build/release --target orvo_factory_render -j 8 > /dev/null
build/release/orvo_factory_render
