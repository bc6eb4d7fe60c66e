#!/usr/bin/env bash
# Configures and builds the CUDA backend into build-cuda/ with nvcc, and checks the binary links.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v nvcc > /dev/null && [ -x /usr/local/cuda/bin/nvcc ]; then
  export PATH=/usr/local/cuda/bin:$PATH
fi
command -v nvcc > /dev/null || { echo "nvcc not found: install the CUDA toolkit" >&2; exit 1; }
bash scripts/install_dependencies.sh
cmake -S . -B build-cuda -DTORVEL_CUDA=ON -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build build-cuda -j "$(nproc)"
test -x build-cuda/Torvel
ldd build-cuda/Torvel | grep -q -E 'libcufft|cufft' || { echo "Torvel is not linked against cuFFT" >&2; exit 1; }
echo "CUDA build links: build-cuda/Torvel"
