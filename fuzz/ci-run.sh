#!/bin/sh
# ci-run.sh [SECONDS]: builds the FAT fuzz target with clang, makes the seed
# corpus from the fixture images and fuzzes for SECONDS (default 60). Exits
# non-zero when the build fails or the fuzzer finds a crash, a leak, a
# sanitizer report or an input that runs too long; the input is kept in
# build-fuzz/findings/.
set -eu
seconds=${1:-60}
here=$(cd "$(dirname "$0")" && pwd)
root=$here/..
build=$root/build-fuzz
CXX=clang++ CC=clang cmake -S "$root" -B "$build" -DDELVO_FUZZ=ON -DDELVO_TESTS=OFF -DDELVO_WERROR=ON > /dev/null
cmake --build "$build" -j "$(nproc)" --target fat_volume_fuzz
corpus=$build/corpus findings=$build/findings
rm -rf "$corpus" "$findings"
mkdir -p "$findings"
sh "$here/make-corpus.sh" "$corpus" > /dev/null
# Forked workers, one per core up to 8; the corpus grows in a scratch copy
# so that the seeds stay as made.
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
cp "$corpus"/* "$work"/
jobs=$(nproc)
[ "$jobs" -le 8 ] || jobs=8
rc=0
"$build/fuzz/fat_volume_fuzz" -fork="$jobs" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -max_len=262144 -artifact_prefix="$findings/" -print_final_stats=1 "$work" > "$build/fuzz.log" 2>&1 || rc=$?
if [ "$rc" -ne 0 ] || [ -n "$(ls -A "$findings")" ]; then
  tail -n 60 "$build/fuzz.log"
  echo "fuzz: the FAT target failed (exit $rc); inputs kept in $findings" >&2
  exit 1
fi
echo "fuzz: $seconds s on $jobs workers, nothing found"
