# Both programs open their window and show the game's picture exactly: quillmoor-x11 1:1 in a
# centred 640 x 360 window, quillmoor-gl stretched over a borderless window the size of the
# screen. Resized, the X11 window shows the picture's top-left part 1:1, never scaled, and the
# OpenGL window keeps drawing it at its creation size. Escape ends each with status 0 and
# "| RGFW cleanup" as the last line.
source "$QM_TEST_LIB/xvfb.sh"
qm_start_xvfb

# shows_top_left W H: the X11 window has become W x H and shows the picture from its corner.
shows_top_left() {
  qm_window_geometry "$QM_WID"
  [ "$WIDTH,$HEIGHT" = "$1,$2" ] && qm_screenshot "$QM_WORK/resized.ppm" &&
    "$QM_TEST_BIN/qm_shotcheck" "$QM_WORK/resized.ppm" x11 "$X" "$Y" "$1" "$2" >/dev/null
}

# shows_lower_left: the OpenGL window, made 640 x 360 on the 1280 x 720 screen, still draws
# over its creation size from its bottom-left corner, so it shows the lower-left quarter of
# the picture stretched twofold.
shows_lower_left() {
  qm_window_geometry "$QM_WID"
  [ "$WIDTH,$HEIGHT" = "640,360" ] && qm_screenshot "$QM_WORK/resized.ppm" &&
    "$QM_TEST_BIN/qm_shotcheck" "$QM_WORK/resized.ppm" gl "$X" "$Y" 640 360 2 0 180 >/dev/null
}

# shows_picture MODE: the window found by qm_window_geometry shows the picture, 1:1 (x11) or
# stretched over the whole window (gl); the first frame may still be on its way to the screen.
shows_picture() {
  local shot="$QM_WORK/$1.ppm"
  qm_screenshot "$shot" || qm_why "no screenshot" || return
  if [ "$1" = x11 ]; then
    "$QM_TEST_BIN/qm_shotcheck" "$shot" x11 "$X" "$Y"
  else
    "$QM_TEST_BIN/qm_shotcheck" "$shot" gl "$X" "$Y" "$WIDTH" "$HEIGHT"
  fi >"$QM_WORK/check.log" || qm_why "the screen does not show the picture: $(cat "$QM_WORK/check.log")"
}

check_resized() {
  xdotool windowsize "$QM_WID" "$1" "$2"
  qm_wait_for 10 shows_top_left "$1" "$2" ||
    qm_fail "x11: a $1 x $2 window does not show the picture's top-left part 1:1"
}

check_program() {
  local flavour=$1 mode=$2 want_geometry=$3
  qm_start_testgame "$flavour"
  qm_window_geometry "$QM_WID"
  [ "$X,$Y,$WIDTH,$HEIGHT" = "$want_geometry" ] ||
    qm_fail "$flavour: window at $X,$Y size ${WIDTH}x$HEIGHT, want $want_geometry"
  qm_until_shown 60 "$flavour" shows_picture "$mode"
  cat "$QM_WORK/check.log"
  if [ "$mode" = x11 ]; then
    check_resized 320 200
    check_resized 1000 700
  else
    xdotool windowsize "$QM_WID" 640 360
    qm_wait_for 10 shows_lower_left ||
      qm_fail "gl: a smaller window does not keep the picture at its creation size"
  fi

  xdotool key Escape
  qm_expect_clean_end "$flavour" "$QM_PID"
  local out="$QM_WORK/$flavour.out"
  qm_messages "$out" | head -n2 | tr '\n' ' ' | grep -qx '| RGFW init | RGFW createWindow ' ||
    qm_fail "$flavour: start-up lines: $(head -n2 "$out")"
  qm_messages "$out" | sed -n 3p | grep -q '^| .{ .x = 0, .y = 0, .name = { ' ||
    qm_fail "$flavour: monitor line: $(sed -n 3p "$out")"
  qm_messages "$out" | sed -n 3p |
    grep -qF '.scaleX = 1, .scaleY = 1, .pixelRatio = 1, ' ||
    qm_fail "$flavour: monitor scale on a 96 dpi screen: $(sed -n 3p "$out")"
  qm_messages "$out" | sed -n 3p | grep -qF '.mode = .{ .w = 1280, .h = 720, ' ||
    qm_fail "$flavour: monitor mode: $(sed -n 3p "$out")"
  [ "$(qm_messages "$out" | sed -n 4p)" = "| RGFW init done" ] || qm_fail "$flavour: no init done"
  echo "$flavour: ok"
}

check_program x11 x11 "320,180,640,360"
check_program gl gl "0,0,1280,720"
