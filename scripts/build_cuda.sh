#!/usr/bin/env bash
# Configures and builds the CUDA backend with nvcc into build-cuda/ (or the folder given
# as $1): the program and the tests. Checks that no kernel the build compiled keeps
# values in local memory and that the binary links against the CUDA runtime and cuFFT.
# JOBS sets the number of parallel compile jobs (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-cuda}
jobs=${JOBS:-$(nproc)}
if ! command -v nvcc > /dev/null && [ -x /usr/local/cuda/bin/nvcc ]; then
  export PATH=/usr/local/cuda/bin:$PATH
fi
command -v nvcc > /dev/null || { echo "nvcc not found: install the CUDA toolkit" >&2; exit 1; }
bash scripts/install_dependencies.sh
# TORVEL_CMAKE_ARGS: further cache settings, e.g. -DTORVEL_TESTS=OFF for the program alone.
cmake -S . -B "$build" -DTORVEL_CUDA=ON -DCMAKE_BUILD_TYPE=Release ${TORVEL_CMAKE_ARGS:-} > /dev/null
cmake --build "$build" -j "$jobs" 2>&1 | tee "$build/build.log"
if grep -E "Local memory used|spilled" "$build/build.log" >&2; then
  echo "These kernels keep values in local memory (ptxas warnings above)" >&2
  exit 1
fi
test -x "$build/Torvel"
# grep reads the whole listing: with -q it would stop at the first match, and ldd, cut off,
# would fail the pipeline under pipefail.
for library in cufft cudart; do
  ldd "$build/Torvel" | grep "lib$library" > /dev/null || { echo "Torvel is not linked against lib$library" >&2; exit 1; }
done
echo "CUDA build links: $build/Torvel"
