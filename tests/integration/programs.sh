# The real programs: the game is built before any window exists, then each program opens its
# window, shows frames and ends normally, quillmoor-gl on Escape and quillmoor-x11 on a
# window manager's close request (status 0, "| RGFW cleanup" last, nothing from the audio
# library on standard error after start-up); the X11 window shows a 5:5:5 picture 1:1, every
# channel byte one of the 32 levels. A screenshot of each is kept in build/integration-shots/
# for a look by eye. quillmoor-x11 links no OpenGL library.
source "$QM_TEST_LIB/xvfb.sh"

for flavour in gl x11; do
  [ -x "$QM_BUILD_DIR/quillmoor-$flavour" ] || qm_skip "quillmoor-$flavour is not built yet"
done
[ -d "$QM_BUILD_DIR/src/data" ] || qm_skip "no asset tree in $QM_BUILD_DIR/src/data"
! ldd "$QM_BUILD_DIR/quillmoor-x11" | grep -qE 'lib(GL|OpenGL)' ||
  qm_fail "quillmoor-x11 links an OpenGL library"
qm_start_xvfb
mkdir -p "$QM_BUILD_DIR/integration-shots"

for flavour in gl x11; do
  qm_start_program "$QM_BUILD_DIR/quillmoor-$flavour" "$flavour"
  pid=$QM_PID
  out="$QM_WORK/$flavour.out"
  wid=$(qm_find_window Quillmoor 600) || true
  [ -n "$wid" ] || qm_fail "$flavour: no window; log ends: $(tail -n3 "$out")"
  grep -q '^info: load state$' "$QM_WORK/$flavour.err" || qm_fail "$flavour: no start-up line"
  qm_wait_for 60 grep -q '| RGFW init done$' "$out" || qm_fail "$flavour: window set-up"
  sleep 3  # let it run a few frames
  qm_has_ended "$pid" && qm_fail "$flavour: ended early: $(tail -n3 "$out")"
  qm_screenshot "$QM_WORK/$flavour.ppm" || qm_fail "$flavour: no screenshot"
  convert "$QM_WORK/$flavour.ppm" "$QM_BUILD_DIR/integration-shots/quillmoor-$flavour.png"
  if [ "$flavour" = x11 ]; then
    qm_window_geometry "$wid"
    "$QM_TEST_BIN/qm_shotcheck" "$QM_WORK/$flavour.ppm" levels "$X" "$Y" ||
      qm_fail "$flavour: the window does not show a 5:5:5 picture 1:1"
  fi
  if [ "$flavour" = gl ]; then
    timeout 10 xdotool windowfocus --sync "$wid"
    xdotool key Escape
  else
    "$QM_TEST_BIN/qm_xhelper" close "$wid" || qm_fail "$flavour: close request not sent"
  fi
  qm_expect_clean_end "$flavour" "$pid"
  # The audio library may speak while it looks for a device; after start-up, up to and after
  # the exit, it says nothing.
  late=$(awk 'started && /^AL lib/; /^info: load state$/ { started = 1 }' "$QM_WORK/$flavour.err")
  [ -z "$late" ] || qm_fail "$flavour: the audio library spoke after start-up: $late"
  echo "$flavour: ok"
done
