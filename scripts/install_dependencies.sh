#!/usr/bin/env bash
# Installs the Debian packages the CPU build and the tests need, when missing.
set -euo pipefail
# nlohmann-json3-dev: the tests read the JSON results with it; the program does not use it.
packages=(g++ make cmake libgmp-dev zlib1g-dev libfftw3-dev libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}"
fi
