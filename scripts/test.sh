#!/usr/bin/env bash
# Installs what is missing, builds the CPU backend and runs the test suite
# (without the tests labelled "long"; run those with: ctest --test-dir build -L long).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh build
ctest --test-dir build -LE long --output-on-failure -j "$(nproc)"
