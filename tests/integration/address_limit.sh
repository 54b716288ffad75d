# A start with little address space to spare: quillmoor-x11 on the real game, which may map only
# 12 MB more once the game is made (less than the kept tick's memory, about 42 MiB). On several
# CPUs its first frame asks for the kept tick, which cannot map its memory: the game logs one
# warning, plays on with the plain tick (the picture moves), and ends with status 0 on Escape.
source "$QM_TEST_LIB/xvfb.sh"

program="$QM_TEST_BIN/quillmoor-x11-limited"
[ -x "$program" ] || qm_skip "quillmoor-x11-limited is not built yet"
[ -d "$QM_BUILD_DIR/src/data" ] || qm_skip "no asset tree in $QM_BUILD_DIR/src/data"
[ "$(nproc)" -ge 2 ] || qm_skip "one CPU: the game never asks for the kept tick"
! ldd "$program" | grep -qE 'lib(a|t)san' || qm_skip "a sanitizer's shadow memory takes the address space"
warning="| kept tick memory cannot be mapped, ticks run on the plain path"

qm_start_xvfb
qm_start_program "$program" limited
# The window made, or an early end (a first tick that fails may end the process).
started_or_ended() { grep -q '| RGFW init done$' "$QM_WORK/limited.out" || qm_has_ended "$QM_PID"; }
qm_until 600 started_or_ended || qm_fail "no start"
sleep 2
qm_has_ended "$QM_PID" && qm_fail "ended early; log ends: $(tail -n2 "$QM_WORK/limited.out")"
wid=$(qm_find_window Quillmoor 60) || true
[ -n "$wid" ] || qm_fail "no window; log ends: $(tail -n3 "$QM_WORK/limited.out")"
qm_window_geometry "$wid"
qm_window_shot "$QM_WORK/a.png"
sleep 1
qm_window_shot "$QM_WORK/b.png"
[ "$(qm_changed_pixels "$QM_WORK/a.png" "$QM_WORK/b.png" "${WIDTH}x${HEIGHT}+0+0")" -gt 0 ] ||
  qm_fail "the picture stands still"
timeout 10 xdotool windowfocus --sync "$wid" || qm_fail "cannot focus"
xdotool key Escape
qm_expect_clean_end limited "$QM_PID"
count=$(qm_messages "$QM_WORK/limited.out" | grep -cxF "$warning")
[ "$count" = 1 ] || qm_fail "the warning $count times, want once"
grep -F "$warning" "$QM_WORK/limited.out" | grep -q '^warning|' || qm_fail "not at the warning level"
echo "limited: ok"
