# Both programs start on 16-bit and 30-bit TrueColor displays (24 bits: programs.sh) and show
# the start view: the picture in the window has the colours of a world, not one flat fill.
# Screenshots are kept in build/integration-shots/ for a look by eye.
source "$QM_TEST_LIB/xvfb.sh"

for flavour in gl x11; do
  [ -x "$QM_BUILD_DIR/quillmoor-$flavour" ] || qm_skip "quillmoor-$flavour is not built yet"
done
[ -d "$QM_BUILD_DIR/src/data" ] || qm_skip "no asset tree in $QM_BUILD_DIR/src/data"
mkdir -p "$QM_BUILD_DIR/integration-shots"

# window_shows_world LABEL: a screenshot of the window ($X, $Y, $WIDTH, $HEIGHT) into $shot
# has the colours of a world, not one flat fill; sets colours.
window_shows_world() {
  qm_screenshot "$QM_WORK/$1.ppm" || return 1
  convert "$QM_WORK/$1.ppm" -crop "${WIDTH}x${HEIGHT}+$X+$Y" +repage "$shot"
  colours=$(convert "$shot" -format %k info:)
  [ "$colours" -ge 100 ]
}

for depth in 16 30; do
  QM_XVFB_SCREEN=1280x720x$depth qm_start_xvfb
  xvfb_pid=${QM_PIDS[-1]}
  for flavour in gl x11; do
    label=$flavour-$depth
    qm_start_program "$QM_BUILD_DIR/quillmoor-$flavour" "$label"
    pid=$QM_PID
    wid=$(qm_find_window Quillmoor 600) || true
    [ -n "$wid" ] || qm_fail "$label: no window; log ends: $(tail -n3 "$QM_WORK/$label.out")"
    qm_wait_for 60 grep -q '| RGFW init done$' "$QM_WORK/$label.out" || qm_fail "$label: window set-up"
    qm_window_geometry "$wid"
    # The first frames may take a while on a busy machine: look again until the world shows.
    shot="$QM_BUILD_DIR/integration-shots/quillmoor-$label.png"
    qm_wait_for 60 window_shows_world "$label" || qm_fail "$label: the window shows only $colours colours"
    qm_has_ended "$pid" && qm_fail "$label: ended early: $(tail -n3 "$QM_WORK/$label.out")"
    timeout 10 xdotool windowfocus --sync "$wid"
    xdotool key Escape
    qm_expect_clean_end "$label" "$pid"
    echo "$label: ok ($colours colours)"
  done
  kill "$xvfb_pid" 2>/dev/null
  wait "$xvfb_pid" 2>/dev/null
done
