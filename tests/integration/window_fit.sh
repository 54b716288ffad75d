# The window fits the screen at every screen density. On a 1280 x 720 screen of 72, 96, 120 and
# 192 dpi, quillmoor-gl's window is exactly the screen, at (0, 0), and the picture, stretched
# twofold, reaches all four edges: block interiors everywhere and the outermost rows and columns
# as the linear filter blends them. quillmoor-x11 keeps its 640 x 360 window in the middle of the
# screen, the picture 1:1. The monitor line still reports the density's scale. Both programs run
# with the test game, whose picture is known pixel by pixel.
source "$QM_TEST_LIB/xvfb.sh"

# expect_geometry FLAVOUR DPI WANT: the window found by qm_start_testgame is at WANT (x,y,w,h).
expect_geometry() {
  qm_window_geometry "$QM_WID"
  [ "$X,$Y,$WIDTH,$HEIGHT" = "$3" ] ||
    qm_fail "$1 at $2 dpi: window at $X,$Y size ${WIDTH}x$HEIGHT, want $3"
}

# expect_scale FLAVOUR DPI SCALE RATIO: the monitor line of the run that just ended. (The
# vertical scale is left out: the screen's height in whole millimetres rounds it differently.)
expect_scale() {
  local line
  line=$(qm_messages "$QM_WORK/$1.out" | sed -n 3p)
  grep -qF ".scaleX = $3, .scaleY = " <<<"$line" && grep -qF ".pixelRatio = $4, " <<<"$line" ||
    qm_fail "$1 at $2 dpi: monitor line $line"
}

# shows_stretched SHOT: the screen shows the picture stretched twofold over all of it, to its edges
# (the first frame may still be on its way to the screen)
shows_stretched() {
  qm_screenshot "$1" || qm_why "no screenshot" || return
  "$QM_TEST_BIN/qm_shotcheck" "$1" gl 0 0 1280 720 >"$QM_WORK/check.log" ||
    qm_why "the screen does not show the picture stretched twofold: $(cat "$QM_WORK/check.log")" || return
  "$QM_TEST_BIN/qm_shotcheck" "$1" edges 0 0 1280 720 >"$QM_WORK/check.log" ||
    qm_why "the picture does not reach the screen's edges: $(cat "$QM_WORK/check.log")"
}

# shows_centred SHOT: the picture 1:1 in the 640 x 360 window in the middle of the screen
shows_centred() {
  qm_screenshot "$1" || qm_why "no screenshot" || return
  "$QM_TEST_BIN/qm_shotcheck" "$1" x11 320 180 >"$QM_WORK/check.log" ||
    qm_why "the window does not show the picture 1:1: $(cat "$QM_WORK/check.log")"
}

check_density() {
  local dpi=$1 scale=$2 ratio=$3 shot="$QM_WORK/screen-$1.ppm"
  QM_XVFB_DPI=$dpi qm_start_xvfb
  local xvfb_pid=${QM_PIDS[-1]}

  qm_start_testgame gl
  expect_geometry gl "$dpi" "0,0,1280,720"
  qm_until_shown 60 "gl at $dpi dpi" shows_stretched "$shot"
  cat "$QM_WORK/check.log"
  xdotool key Escape
  qm_expect_clean_end gl "$QM_PID"
  expect_scale gl "$dpi" "$scale" "$ratio"

  qm_start_testgame x11
  expect_geometry x11 "$dpi" "320,180,640,360"
  qm_until_shown 60 "x11 at $dpi dpi" shows_centred "$shot"
  xdotool key Escape
  qm_expect_clean_end x11 "$QM_PID"
  expect_scale x11 "$dpi" "$scale" "$ratio"

  kill "$xvfb_pid" 2>/dev/null
  wait "$xvfb_pid" 2>/dev/null
  echo "$dpi dpi: ok"
}

check_density 72 0.75 1
check_density 96 1 1
check_density 120 1.25 1
check_density 192 2 2
