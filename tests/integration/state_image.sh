# The state image on the generated tree, in a temporary directory (the 263 MB images go with
# it): a start with strategy 3 from an all-zero "baked.bin" ends with InvalidFile right after
# Step 9's first line, before any population; a start with strategy 1 where "baked.bin" is a
# directory ends with the writer's error after Step 10's first line, before any population;
# under a file size limit of 16 MiB a start with strategy 1, by the programs' root and by
# qm_image_start, ends with status 1 right after Step 10's first line ("| Cannot create game",
# "| on_init failed: error.FileTooBig"), not by the limit's signal, leaving no temporary and
# the older image as it was; a start with strategy 1, with a FIFO named "baked.bin.tmp" in its
# way, writes "baked.bin" (a regular file, the FIFO gone) with Step 10's lines after the models
# and before the population; a second process with strategy 3 starts from that image with Step
# 9's lines in place of the asset loading and gives the same population and report as the raw
# start, then saves the populated world from a frame and reads that image back; a third starts
# from that saved world, keeps its actors instead of placing the starting world again, and
# reports them.
source "$QM_TEST_LIB/xvfb.sh"

[ -d "$QM_BUILD_DIR/src/data" ] || qm_skip "no asset tree in $QM_BUILD_DIR/src/data"
start="$QM_TEST_BIN/qm_image_start"
[ -x "$start" ] || qm_skip "qm_image_start is not built"
saving="$QM_TEST_BIN/quillmoor-x11-saving"
[ -x "$saving" ] || qm_skip "quillmoor-x11-saving is not built"
cd "$QM_WORK" || qm_fail "no work directory"
ln -s "$QM_BUILD_DIR/src" src

# messages LABEL: the log of a run without level, time and the worker lines (they fall anywhere).
messages() { qm_messages "$1.out" | grep -v '^| Start worker '; }
# line_after LABEL TEXT: the message that follows the first message TEXT.
line_after() { messages "$1" | grep -A1 -xF -- "$2" | sed -n 2p; }
# from_population LABEL: the population and the report, to the end of start-up.
from_population() { messages "$1" | sed -n '/^| Step 12: Generating bee swarm actors\.\.\.$/,/^| Saving\.\.\.$/p' | grep -vxF '| Saving...'; }

# A start that waits for ever is ended; the whole start takes a few seconds.
bounded() { timeout 300 "$@"; }

truncate -s 262542272 baked.bin
bounded "$start" 3 >z3.out 2>z3.err && qm_fail "all-zero image: start-up succeeded"
[ "$(line_after z3 '| Step 9: Loading baked assets...')" = '| on_init failed: error.InvalidFile' ] ||
  qm_fail "all-zero image: $(messages z3 | tail -n3)"
! messages z3 | grep -q -e '| Step 12:' -e '| Step 13:' -e '| Models:' || qm_fail "all-zero image: populated"
rm baked.bin

mkdir baked.bin
"$start" 1 >f1.out 2>f1.err && qm_fail "strategy 1 onto a directory: start-up succeeded"
[ "$(line_after f1 '| Step 10: Saving baked assets...')" = '| on_init failed: error.IsDir' ] ||
  qm_fail "strategy 1 onto a directory: $(messages f1 | tail -n3)"
! messages f1 | grep -q -e '| Step 12:' -e '| Models:' || qm_fail "strategy 1 onto a directory: populated"
[ -z "$(ls -A baked.bin)" ] && [ ! -e baked.bin.tmp ] || qm_fail "strategy 1 onto a directory: files left"
rmdir baked.bin

# past_size_limit LABEL LINE PROGRAM [ARG]: a start under a file size limit of 16 MiB (without a
# display or a core dump) ends with status 1 and LINE, its last line, right after Step 10's first.
past_size_limit() {
  local label=$1 line=$2 status
  shift 2
  (ulimit -f 16384 -c 0 && bounded env -u DISPLAY "$@") >"$label.out" 2>"$label.err"
  status=$?
  [ "$status" = 1 ] || qm_fail "$label: exit status $status, want 1; log ends: $(messages "$label" | tail -n2)"
  [ "$(line_after "$label" '| Step 10: Saving baked assets...')" = "$line" ] &&
    [ "$(messages "$label" | tail -n1)" = "$line" ] || qm_fail "$label: $(messages "$label" | tail -n3)"
  [ ! -e baked.bin.tmp ] || qm_fail "$label: the temporary file is left"
  cmp -s baked.bin older.bin || qm_fail "$label: the older image changed"
}
printf 'an older image' >older.bin
cp older.bin baked.bin
past_size_limit fsize-root '| Cannot create game' "$saving"
past_size_limit fsize-start '| on_init failed: error.FileTooBig' "$start" 1
rm baked.bin older.bin

mkfifo baked.bin.tmp
bounded "$start" 1 >s1.out 2>s1.err || qm_fail "strategy 1: $(tail -n3 s1.out)"
[ -f baked.bin ] && [ ! -L baked.bin ] || qm_fail "strategy 1: baked.bin is not a regular file"
[ "$(stat -c %s baked.bin)" = 262542272 ] || qm_fail "strategy 1: baked.bin is $(stat -c %s baked.bin) bytes"
[ ! -e baked.bin.tmp ] || qm_fail "strategy 1: the temporary file is left"
messages s1 | grep -qxF '| Step 2: Asset load strategy check - load_raw=true' || qm_fail "strategy 1: Step 2 line"
[ "$(messages s1 | grep -n -xF '| Step 7: Bee model loaded' | cut -d: -f1)" -lt \
  "$(messages s1 | grep -n -xF '| Step 10: Saving baked assets...' | cut -d: -f1)" ] ||
  qm_fail "strategy 1: Step 10 does not follow the models"
[ "$(line_after s1 '| Step 10: Saving baked assets...')" = '| Step 10: Baked assets saved' ] ||
  qm_fail "strategy 1: no saved line"
[ "$(line_after s1 '| Step 10: Baked assets saved')" = '| Step 12: Generating bee swarm actors...' ] ||
  qm_fail "strategy 1: the population does not follow Step 10"

"$start" 3 save >s3.out 2>s3.err || qm_fail "strategy 3: $(tail -n3 s3.out)"
grep -qx 'info: load state' s3.err || qm_fail "strategy 3: no start-up line"
[ "$(line_after s3 '| Step 2: Asset load strategy check - load_raw=false')" = '| Step 9: Loading baked assets...' ] ||
  qm_fail "strategy 3: Step 9 does not follow Step 2"
[ "$(line_after s3 '| Step 9: Loading baked assets...')" = '| Step 9: Baked assets loaded' ] ||
  qm_fail "strategy 3: no loaded line"
[ "$(line_after s3 '| Step 9: Baked assets loaded')" = '| Step 12: Generating bee swarm actors...' ] ||
  qm_fail "strategy 3: the population does not follow Step 9"
! messages s3 | grep -q -e '| Step 3:' -e 'fetch:' || qm_fail "strategy 3: assets were loaded"
diff <(from_population s1) <(from_population s3) >report.diff ||
  qm_fail "strategy 3: population or report differs from the raw start: $(head -n 20 report.diff)"
[ "$(from_population s3 | wc -l)" -gt 30 ] || qm_fail "strategy 3: no report"
messages s3 | grep -qxF '| Saving...' || qm_fail "strategy 3: no save line"
messages s3 | grep -qxF '| image read back' || qm_fail "strategy 3: the saved image was not read back"

"$start" 3 >w3.out 2>w3.err || qm_fail "saved world: $(tail -n3 w3.out)"
[ "$(line_after w3 '| Step 9: Baked assets loaded')" = '| Population skipped: the state image holds a saved world' ] ||
  qm_fail "saved world: $(messages w3 | grep -A1 -F '| Step 9: Baked assets loaded')"
[ "$(line_after w3 '| Population skipped: the state image holds a saved world')" = '| Models:     21 | Meshes:     168' ] ||
  qm_fail "saved world: no model line after the skip"
! messages w3 | grep -q -e '| Step 12:' -e '| Step 13:' -e 'spawnActor failed' || qm_fail "saved world: populated again"
active=$(messages w3 | sed -n 's/^|      Active: *\([0-9]*\) .*/\1/p')
[ "${active:-0}" -ge 111011 ] && [ "$active" -lt 131072 ] ||
  qm_fail "saved world: $active actors active, not the saved world with room to spawn"
echo "ok"
