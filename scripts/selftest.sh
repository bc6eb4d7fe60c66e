#!/usr/bin/env bash
# Installs what is missing, builds the CPU backend and runs the quick self-test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh build
mkdir -p run
cd run
../build/Torvel -selftest
