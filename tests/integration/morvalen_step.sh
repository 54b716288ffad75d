# The Morvalen line at the start view in both programs, paused: one single step (o) moves their
# posed limbs, so more pixels of their box change across it than between two paused frames
# without one. Screenshots are kept in build/integration-shots/.
source "$QM_TEST_LIB/xvfb.sh"

qm_start_world_test
shots="$QM_SHOTS"

shot() {
  qm_window_shot "$shots/morvalen-$1.png"
}
# Turned from the start view toward the Morvalen, who stand 10 units to its side and 11 below,
# they walk up the lower middle of the 640 x 360 frame: this box of it.
box() {
  echo "$((220 * SCALE))x$((240 * SCALE))+$((300 * SCALE))+$((120 * SCALE))"
}
changed() {
  qm_changed_pixels "$shots/morvalen-$1.png" "$shots/morvalen-$2.png" "$3"
}

# stepped_on FLAVOUR: takes the picture after the step; true once it differs from the paused one
# by more than the paused frames differ (the step reaches the screen a frame or two later)
stepped_on() {
  shot "$1-c"
  stepped=$(changed "$1-b" "$1-c" "$(box)")
  ((stepped > still && stepped > 30 * SCALE * SCALE))
}

check_flavour() {
  local flavour=$1 pid still stepped=0
  qm_start_world "$flavour"
  pid=$QM_PID

  sleep 4  # the camera eases to the start view while the Morvalen move
  for motion in "100 0" "80 0" "0 110"; do
    xdotool mousemove_relative -- $motion
    sleep 0.3
  done
  sleep 3
  xdotool key p
  qm_wait_for 60 grep -q '| Time paused$' "$QM_WORK/$flavour.out" || qm_fail "$flavour: no pause"
  sleep 1
  shot "$flavour-a"
  sleep 1
  shot "$flavour-b"
  still=$(changed "$flavour-a" "$flavour-b" "$(box)")
  xdotool key o
  qm_until 60 stepped_on "$flavour" || true
  [ "$stepped" -gt "$still" ] || qm_fail "$flavour: a single step changed $stepped pixels, a paused frame $still"
  [ "$stepped" -gt $((30 * SCALE * SCALE)) ] || qm_fail "$flavour: a single step changed only $stepped pixels"

  qm_has_ended "$pid" && qm_fail "$flavour: ended early: $(tail -n3 "$QM_WORK/$flavour.out")"
  xdotool key Escape
  qm_wait_exit "$pid" 60
  [ "$QM_STATUS" = 0 ] || qm_fail "$flavour: exit status $QM_STATUS"
  echo "$flavour: ok (step $stepped pixels, paused $still)"
}

check_flavour x11
check_flavour gl
