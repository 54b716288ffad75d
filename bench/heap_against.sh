#!/usr/bin/env bash
# bench_heap of this checkout against bench_heap built from the same bench/heap.cpp on an older
# revision's game, the two run in turns, their figures side by side.
#
#   bench/heap_against.sh [--rounds=N] [--keep] [--jobs=N] <older-rev> [bench_heap arguments ...]
#
# The older revision is checked out as a git worktree in a temporary folder, this checkout's
# bench/heap.cpp copied into it, and built there in a build folder of its own (its game library,
# its asset generator and asset tree, bench_heap); the folder is removed at the end unless --keep
# is given. The new binary is this checkout's build (build/, or $BUILD), built here first.
# Each round runs both once, the older first in odd rounds and the newer first in even ones
# (3 rounds by default). Arguments after the revision go to both binaries (heaps, --world,
# --limit); see bench/heap.cpp. Each binary's standard error goes to a log in the temporary folder.
set -euo pipefail

rounds=3
keep=0
jobs=$(nproc)
while [[ $# -gt 0 ]]; do
  case "$1" in
    --rounds=*) rounds=${1#--rounds=} ;;
    --keep) keep=1 ;;
    --jobs=*) jobs=${1#--jobs=} ;;
    --help|-h) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) break ;;
  esac
  shift
done
if [[ $# -lt 1 ]]; then
  echo "usage: $0 [--rounds=N] [--keep] [--jobs=N] <older-rev> [bench_heap arguments ...]" >&2
  exit 2
fi
old_rev=$1
shift
bench_args=("$@")

root=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
new_build=${BUILD:-$root/build}
old_hash=$(git -C "$root" rev-parse --verify --short "$old_rev^{commit}")
new_hash=$(git -C "$root" rev-parse --short HEAD)

work=$(mktemp -d "${TMPDIR:-/tmp}/heap_against.XXXXXX")
old_src=$work/src
old_build=$work/build
cleanup() {
  if [[ $keep -eq 1 ]]; then
    echo "kept: $work (remove with: git -C $root worktree remove --force $old_src && rm -rf $work)"
  else
    git -C "$root" worktree remove --force "$old_src" 2>/dev/null || true
    rm -rf "$work"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "== building bench_heap of this checkout ($new_hash) in $new_build"
if [[ ! -f $new_build/CMakeCache.txt ]]; then
  cmake -S "$root" -B "$new_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$work/new-configure.log"
fi
cmake --build "$new_build" -j "$jobs" --target qm_assets bench_heap >"$work/new-build.log" 2>&1 ||
  { tail -30 "$work/new-build.log"; exit 1; }

echo "== building bench_heap on $old_hash in $old_build"
git -C "$root" worktree add --detach --quiet "$old_src" "$old_hash"
cp "$root/bench/heap.cpp" "$old_src/bench/heap.cpp"
cmake -S "$old_src" -B "$old_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$work/old-configure.log"
cmake --build "$old_build" -j "$jobs" --target qm_assets bench_heap >"$work/old-build.log" 2>&1 ||
  { tail -30 "$work/old-build.log"; exit 1; }

# run <old|new> <round>: one run of that side's binary from its build folder; its lines, each
# prefixed with the side and the round, to results.
run() {
  local side=$1 round=$2 dir
  dir=$([[ $side == old ]] && echo "$old_build" || echo "$new_build")
  echo "round $round, $side: load average $(cut -d' ' -f1-3 /proc/loadavg)"
  (cd "$dir" && ./bench_heap "${bench_args[@]}" 2>>"$work/$side-stderr.log") | tee "$work/$side-$round.out"
  sed -n "s/^heap=/$side $round heap=/p" "$work/$side-$round.out" >>"$work/results"
}

echo "== nproc $(nproc), load average $(cut -d' ' -f1-3 /proc/loadavg), $rounds rounds, arguments: ${bench_args[*]:-(the default heaps)}"
: >"$work/results"
for ((r = 1; r <= rounds; ++r)); do
  if ((r % 2 == 1)); then run old "$r"; run new "$r"; else run new "$r"; run old "$r"; fi
done
echo "== load average at the end $(cut -d' ' -f1-3 /proc/loadavg)"

echo
echo "old = $old_hash, new = $new_hash; nproc $(nproc). Ticks of 1/60 s; 'never<N': still awake after N ticks."
echo "Settled and awake counts: each round's value when the rounds differ, else the one value."
echo "Tick: the median of the last 100 ticks before 35 s, per round, and the median of the rounds."
awk '
  function field(line, key,   n, i, parts, kv) {
    n = split(line, parts, " ")
    for (i = 1; i <= n; ++i) { split(parts[i], kv, "="); if (kv[1] == key) return kv[2] }
    return ""
  }
  function add(list, v) { return list == "" ? v : list "," v }
  function same(list,   n, i, parts) {
    n = split(list, parts, ",")
    for (i = 2; i <= n; ++i) if (parts[i] != parts[1]) return list
    return parts[1]
  }
  function median(list,   n, i, j, t, v) {
    n = split(list, v, ",")
    for (i = 1; i <= n; ++i) for (j = i + 1; j <= n; ++j) if (v[j] + 0 < v[i] + 0) { t = v[i]; v[i] = v[j]; v[j] = t }
    return n % 2 ? v[(n + 1) / 2] : sprintf("%.2f", (v[n / 2] + v[n / 2 + 1]) / 2)
  }
  {
    side = $1
    key = field($0, "heap") " " field($0, "world") " " field($0, "spot")
    if (!(key in seen)) { seen[key] = 1; keys[++count] = key; bodies[key] = field($0, "bodies") }
    settled[side, key] = add(settled[side, key], field($0, "settled"))
    a15[side, key] = add(a15[side, key], field($0, "awake15"))
    a35[side, key] = add(a35[side, key], field($0, "awake35"))
    ms[side, key] = add(ms[side, key], field($0, "tick35_ms"))
  }
  END {
    printf "%-10s %-9s %4s %6s | %-22s | %-13s | %-13s | %s\n", "heap", "world", "spot", "bodies",
           "settled after, ticks", "awake at 15 s", "awake at 35 s", "tick before 35 s, ms: median (rounds)"
    printf "%-10s %-9s %4s %6s | %-10s %-11s | %-6s %-6s | %-6s %-6s | %s\n", "", "", "", "",
           "old", "new", "old", "new", "old", "new", "old / new"
    for (k = 1; k <= count; ++k) {
      key = keys[k]
      split(key, part, " ")
      printf "%-10s %-9s %4s %6s | %-10s %-11s | %-6s %-6s | %-6s %-6s | %s (%s) / %s (%s)\n",
             part[1], part[2], part[3], bodies[key],
             same(settled["old", key]), same(settled["new", key]),
             same(a15["old", key]), same(a15["new", key]),
             same(a35["old", key]), same(a35["new", key]),
             median(ms["old", key]), ms["old", key], median(ms["new", key]), ms["new", key]
    }
  }' "$work/results"
