#!/usr/bin/env bash
# Builds the CPU backend and the quick test suite with AddressSanitizer and
# UndefinedBehaviorSanitizer into build-sanitize/ (or the folder given as $1) and runs the
# quick suite there, less the tests named below; a report of either sanitizer fails the
# test that made it. The program's code is compiled with -O1, the tests' own with -O0
# (the build is most of this script's time: about 3 of its 6 minutes on two cores).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-sanitize}
jobs=$(nproc)
bash scripts/install_dependencies.sh
sanitizers="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_FLAGS="-O1 $sanitizers" \
  -DCMAKE_EXE_LINKER_FLAGS="$sanitizers" -DTORVEL_TEST_COMPILE_OPTIONS=-O0 \
  -DTORVEL_BENCHMARKS=OFF -DTORVEL_LONG_TESTS=OFF > /dev/null
cmake --build "$build" -j "$jobs"

left_out=(
  # It limits its own address space, which leaves no room for AddressSanitizer's shadow.
  'PairBitmapDeathTest\.FailedByteMapAllocationEndsWithStatus1'
  # Squarings and products at every length up to 1M, and stage 2 resumed from each of
  # its checkpoints at 32K: under the sanitizers they take 10 to 40 times as long (two
  # thirds of the quick suite's time there); the same code runs in the quick cases at
  # shorter lengths.
  'SquareStep\.ExactAtOneMillionNearTheLimit'
  'SquareStep\.ThousandStepsMatchPower'
  'CpuSquarePrivateForm\.LongRunsLeaveThePowerInTheData'
  'CpuSquareProducts\.ExactOnTheResidue$'
  'PolyEval\.AccumulatorAgainstGmp'
  'CpuSquareStep\.ExactAtTheTopOf'
  'ResidueProducts\.EveryFormOnBothPathsAgainstGmp'
  'NarrowDigits\.EdgesOfEveryDefaultLengthUpTo128K'
  'CoveredLength/Stage2BothPathsTest\.ResumeFromEveryCheckpoint'
  'CoveredLengthTables\.StepsDirectStartsAndSlotsAgainstGmp'
  # Whole runs stopped and resumed through long stages (20 to 70 s each under the
  # sanitizers); shorter whole runs take the same paths.
  'PolyRun\.StoppedAndResumed'
  'assignment_results\.a_raised_b2_is_covered'
  'WholeRun\.StoppedRunResumes'
  # Two whole runs, each measuring the thread count again (90 s each there).
  'measure_again\.'
  'DamagedCheckpoints\.Stage2$'
)
pattern=$(IFS='|'; echo "${left_out[*]}")
export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$build" -LE long -E "$pattern" --output-on-failure -j "$jobs"
