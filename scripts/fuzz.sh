#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer)
# in build-fuzz, runs each once over its regression inputs, then fuzzes all five at once for
# a bounded time, each on a scratch copy of its seed corpus so that the committed corpus does
# not grow. Exits non-zero on any finding; new findings are left in <build>/fuzz-run/findings.
#   scripts/fuzz.sh [SECONDS]    seconds per target (default: FUZZ_SECONDS, else 60)
#   scripts/fuzz.sh build        only build them (CI builds them while other tests run)
# FUZZ_BUILD_DIR (default: build-fuzz) may be set. Needs clang++ and libclang-rt-14-dev.
#
# Regression inputs live in fuzz/regressions/<target>/ and must pass. Those in
# fuzz/regressions/<target>/open/ reproduce a finding that is not fixed yet: they are run and
# reported, and do not fail the run; one that passes is reported so that it can move up.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-${FUZZ_SECONDS:-60}}"
build_dir="${FUZZ_BUILD_DIR:-$root/build-fuzz}"
targets=(fuzz_setup fuzz_update fuzz_paint fuzz_mask fuzz_checkpoint)
[[ $seconds =~ ^([0-9]+|build)$ ]] || { echo "usage: $0 [SECONDS|build]" >&2; exit 2; }
command -v clang++ >/dev/null || { echo "fuzz.sh needs clang++ (and libclang-rt-14-dev)" >&2; exit 1; }

cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DHYDROVA_BUILD_FUZZERS=ON -DHYDROVA_UNITY_BUILD=ON -DHYDROVA_BUILD_APPS=ON -DHYDROVA_BUILD_TESTS=OFF -DHYDROVA_BUILD_BENCH=OFF >/dev/null
cmake --build "$build_dir" -j"$(nproc)" --target hydrova_fuzzers
[[ $seconds == build ]] && exit 0

work="$build_dir/fuzz-run"
rm -rf "$work"
mkdir -p "$work/findings" "$work/tmp"
export ASAN_OPTIONS="detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export QT_QPA_PLATFORM=offscreen
export TMPDIR="$work/tmp"
status=0

echo "== regression inputs"
for t in "${targets[@]}"; do
  for dir in "$root/fuzz/regressions/$t" "$root/fuzz/regressions/$t/open"; do
    [[ -d $dir ]] || continue
    for f in "$dir"/*; do
      [[ -f $f ]] || continue
      name="${f#"$root"/}"
      if "$build_dir/fuzz/$t" -timeout=10 -rss_limit_mb=2048 "$f" >"$work/regression.log" 2>&1; then
        [[ $dir == */open ]] && echo "$name: passes now; move it out of open/" || echo "$name: passes"
      elif [[ $dir == */open ]]; then
        echo "$name: still fails (open finding)"
      else
        echo "$name: FAILS"
        tail -n 40 "$work/regression.log"
        status=1
      fi
    done
  done
done

echo "== fuzzing each target for $seconds s"
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$work/corpus/$t"
  cp "$root/fuzz/corpus/$t"/* "$work/corpus/$t/"
  "$build_dir/fuzz/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/findings/$t-" "$work/corpus/$t" >"$work/$t.log" 2>&1 &
  pids+=($!)
done
for i in "${!targets[@]}"; do
  t="${targets[$i]}"
  if wait "${pids[$i]}"; then result=ok; else result=FINDING; status=1; fi
  runs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/$t.log" | grep -o '[0-9]*$' || echo '?')"
  echo "$t: $result, $runs executions"
  if [[ $result != ok ]]; then
    grep -E -A 30 '^(==[0-9]+==ERROR|finding:|.*runtime error:|ALARM|.*-timeout|.*out-of-memory)' "$work/$t.log" | head -n 60
    echo "full log: $work/$t.log; input: $(ls "$work/findings/$t-"* 2>/dev/null | head -n 1)"
  fi
done
exit "$status"
