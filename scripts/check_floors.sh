#!/usr/bin/env bash
# The program's folders are floors: a file may include its own folder and the floors below,
# never one beside or above it. Prints every include that breaks this and fails on any.
set -euo pipefail
cd "$(dirname "$0")/.."

# Lowest first; folders on one line are beside each other.
floors=(
  "common"
  "engine"
  "bench report"
  "stage1"
  "checkpoint"
  "stage2"
  "bounds"
  "exponent"
  "workfile"
  "driver"
)

declare -A floor_of
for i in "${!floors[@]}"; do
  for folder in ${floors[$i]}; do floor_of[$folder]=$i; done
done

broken=0
for folder in */; do
  folder=${folder%/}
  case $folder in tests | benchmarks | scripts | build*) continue ;; esac
  if ! find "$folder" -name '*.cpp' -o -name '*.h' -o -name '*.cu' -o -name '*.cuh' | grep -q .; then continue; fi
  if [[ -z ${floor_of[$folder]+set} ]]; then
    echo "$folder/ holds sources but is on no floor of scripts/check_floors.sh"
    broken=1
    continue
  fi
  while IFS=: read -r file line text; do
    target=$(sed -E 's/^#include "([^/"]+)\/.*/\1/' <<<"$text")
    [[ $target == "$folder" ]] && continue
    if [[ -z ${floor_of[$target]+set} ]]; then
      echo "$file:$line: $text reaches outside the program's floors"
      broken=1
    elif (( floor_of[$target] >= floor_of[$folder] )); then
      echo "$file:$line: $text: $folder/ may not include $target/"
      broken=1
    fi
  done < <(grep -rnE --include='*.cpp' --include='*.h' --include='*.cu' --include='*.cuh' \
             '^#include "[^/"]+/' "$folder" || true)
done
if (( broken )); then exit 1; fi
echo "Every include points to its own folder or a floor below."
