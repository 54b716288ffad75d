# The real game in both programs: the start view shows terrain, trees and sky with the version
# label; while r is held the statistics line and the debug line appear; keys and mouse motion
# move the view. Screenshots are kept in build/integration-shots/.
source "$QM_TEST_LIB/xvfb.sh"

qm_start_world_test
shots="$QM_SHOTS"

# shot NAME: the window's picture as build/integration-shots/world-NAME.png
shot() {
  qm_window_shot "$shots/world-$1.png"
}
# box W H X Y: a region of the 640 x 360 frame as a geometry of the window's picture
box() {
  echo "$(($1 * SCALE))x$(($2 * SCALE))+$(($3 * SCALE))+$(($4 * SCALE))"
}
# changed A B GEOMETRY: number of pixels that differ inside GEOMETRY
changed() {
  qm_changed_pixels "$shots/world-$1.png" "$shots/world-$2.png" "$3"
}

# The input reaches the screen a frame or two after it is sent: these take the picture again
# until it shows the input's effect.
# overlay_shown FLAVOUR: true once the statistics and debug lines are drawn over the start view
overlay_shown() {
  shot "$1-overlay"
  stats=$(changed "$1-start" "$1-overlay" "$(box 640 16 0 0)")
  debug=$(changed "$1-start" "$1-overlay" "$(box 640 16 0 344)")
  ((stats > 200 * SCALE * SCALE && debug > 200 * SCALE * SCALE))
}
# view_moved FLAVOUR: true once the view has moved away from the start view
view_moved() {
  shot "$1-moved"
  moved=$(changed "$1-start" "$1-moved" "$(box 640 360 0 0)")
  ((moved > 20000 * SCALE * SCALE))
}

check_flavour() {
  local flavour=$1 pid
  qm_start_world "$flavour"
  pid=$QM_PID

  xdotool key p  # pause: clouds and the day stand still, so pictures compare
  qm_wait_for 60 grep -q '| Time paused$' "$QM_WORK/$flavour.out" || qm_fail "$flavour: pause was not logged"
  sleep 4
  shot "$flavour-start"
  local colours label stats=0 debug=0 moved=0
  colours=$(convert "$shots/world-$flavour-start.png" -unique-colors -format '%w' info:)
  [ "$colours" -gt 200 ] || qm_fail "$flavour: start view has only $colours colours"
  # The version label at the bottom right: light glyph pixels (white at 0.8 alpha) there.
  label=$(convert "$shots/world-$flavour-start.png" -crop "$(box 40 16 600 344)" +repage \
    -format '%[fx:minima.r>=0.8?0:maxima.r>=0.8?1:0]' info:)
  [ "$label" = 1 ] || qm_fail "$flavour: no version label"

  xdotool keydown r
  qm_until 60 overlay_shown "$flavour" || true
  xdotool keyup r
  [ "$stats" -gt $((200 * SCALE * SCALE)) ] || qm_fail "$flavour: no statistics line ($stats pixels changed)"
  [ "$debug" -gt $((200 * SCALE * SCALE)) ] || qm_fail "$flavour: no debug line ($debug pixels changed)"

  xdotool keydown w
  sleep 1.5
  xdotool keyup w
  xdotool mousemove_relative -- 120 40
  qm_until 60 view_moved "$flavour" || true
  [ "$moved" -gt $((20000 * SCALE * SCALE)) ] || qm_fail "$flavour: the view did not move ($moved pixels changed)"

  qm_has_ended "$pid" && qm_fail "$flavour: ended early: $(tail -n3 "$QM_WORK/$flavour.out")"
  xdotool key Escape
  qm_wait_exit "$pid" 60
  [ "$QM_STATUS" = 0 ] || qm_fail "$flavour: exit status $QM_STATUS"
  echo "$flavour: ok ($colours colours, overlay $stats/$debug, moved $moved)"
}

check_flavour x11
check_flavour gl
