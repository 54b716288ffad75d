# Player mode in both programs: Return makes the player (status bars in place of the version
# label), i opens the inventory on the book page with the title "Man" and " 2400 gold", a
# click on the arrows moves the equipment mark from the staff to them, the right button
# closes the book, Return goes back to the free camera. Screenshots stay in
# build/integration-shots/.
source "$QM_TEST_LIB/xvfb.sh"

qm_start_world_test
shots="$QM_SHOTS"
font="$QM_BUILD_DIR/src/data/font/OLD-ENGL.F16"

shot() {
  qm_window_shot "$shots/player-$1.png"
}
box() {
  echo "$(($1 * SCALE))x$(($2 * SCALE))+$(($3 * SCALE))+$(($4 * SCALE))"
}
# count SHOT GEOMETRY FX: pixels inside GEOMETRY for which the fx expression holds
count() {
  convert "$shots/player-$1.png" -crop "$2" +repage -fx "$3" -format '%[fx:round(mean*w*h)]' info:
}
changed() {
  convert "$shots/player-$1.png" -crop "$3" +repage "$QM_WORK/a.png"
  convert "$shots/player-$2.png" -crop "$3" +repage "$QM_WORK/b.png"
  compare -metric AE "$QM_WORK/a.png" "$QM_WORK/b.png" null: 2>&1 | cut -d' ' -f1
}
# shows_text SHOT TX TY R G B TEXT: the 1:1 window shows TEXT's glyph pixels in that colour
shows_text() {
  convert "$shots/player-$1.png" "ppm:$QM_WORK/shot.ppm"
  "$QM_TEST_BIN/qm_shotcheck" "$QM_WORK/shot.ppm" text 0 0 "$font" "$2" "$3" "$4" "$5" "$6" "$7" \
    >"$QM_WORK/text.log"
}

BLUE='b>0.4&&r<0.1&&g<0.1'
DARK='(0.2126*r+0.7152*g+0.0722*b)<0.4'

# An input reaches the screen a frame or two after it is sent: each of these takes its picture
# again (through qm_until_shown) until it shows the input's effect and everything else that is
# checked in it, and leaves its counts for the report.
# player_shown FLAVOUR: the status bars in place of the version label
player_shown() {
  shot "$1-player" || qm_why "no screenshot" || return
  bar=$(count "$1-player" "$(box 40 2 35 322)" 'r>0.7&&g<0.2&&b<0.2')
  label=$(changed "$1-freefly" "$1-player" "$(box 40 16 600 344)")
  ((bar == 80 * SCALE * SCALE)) || qm_why "no health bar ($bar pixels)" || return
  ((label > 100 * SCALE * SCALE)) || qm_why "the version label is still there ($label pixels changed)"
}
# book_shown FLAVOUR: the book with its blue title, the equipment mark on the staff and not on
# the arrows, and in the 1:1 window the title "Man", " 2400 gold" and the staff's mark "X"
book_shown() {
  shot "$1-book" || qm_why "no screenshot" || return
  blue=$(count "$1-book" "$(box 104 16 45 52)" "$BLUE")
  ((blue > 35 * SCALE * SCALE)) || qm_why "no blue title ($blue pixels)" || return
  marks "$1-book"
  ((staff_mark > 0 && arrow_mark == 0)) ||
    qm_why "the staff should carry the mark ($staff_mark, $arrow_mark)" || return
  [ "$1" != x11 ] || book_texts "$1-book"
}
# book_texts SHOT: the book's texts in the 1:1 window
book_texts() {
  shows_text "$1" 45 52 0 0 123 "Man" &&
    shows_text "$1" 200 52 0 0 123 " 2400 gold" &&
    shows_text "$1" 133 133 0 0 0 "X" ||
    qm_why "$(cat "$QM_WORK/text.log")"
}
# marks SHOT: sets staff_mark and arrow_mark, the dark pixels of the two rows' marks
marks() {
  staff_mark=$(count "$1" "$(box 8 16 133 133)" "$DARK")
  arrow_mark=$(count "$1" "$(box 8 16 133 73)" "$DARK")
}
# arrows_hovered FLAVOUR: the arrows' name drawn as hovered (1:1 window only)
arrows_hovered() {
  shot "$1-hover" || qm_why "no screenshot" || return
  [ "$1" != x11 ] || shows_text "$1-hover" 46 73 123 58 0 "Arrow" || qm_why "$(cat "$QM_WORK/text.log")"
}
# mark_moved FLAVOUR: the equipment mark on the arrows, not on the staff
mark_moved() {
  shot "$1-clicked" || qm_why "no screenshot" || return
  marks "$1-clicked"
  ((staff_mark == 0 && arrow_mark > 0)) ||
    qm_why "the mark did not move to the arrows ($staff_mark, $arrow_mark)"
}
# book_closed FLAVOUR: the picture is the player view again
book_closed() {
  shot "$1-closed" || qm_why "no screenshot" || return
  book=$(changed "$1-player" "$1-closed" "$(box 640 360 0 0)")
  ((book < 2000 * SCALE * SCALE)) || qm_why "the book is still open ($book pixels differ)"
}

check_flavour() {
  local flavour=$1 pid out="$QM_WORK/$1.out"
  qm_start_world "$flavour"
  pid=$QM_PID

  xdotool key p  # paused: the player's body stays where it was made
  qm_wait_for 60 grep -q '| Time paused$' "$out" || qm_fail "$flavour: no pause"
  sleep 3
  shot "$flavour-freefly"
  xdotool key Return
  qm_wait_for 60 grep -q '| mode->player$' "$out" || qm_fail "$flavour: no mode->player line"
  local bar=0 label=0
  qm_until_shown 60 "$flavour" player_shown "$flavour"

  xdotool key i
  local blue=0 staff_mark arrow_mark
  qm_until_shown 60 "$flavour" book_shown "$flavour"

  xdotool mousemove_relative -- 50 40  # the cursor moves twice as far: onto the arrows' row
  qm_until_shown 60 "$flavour" arrows_hovered "$flavour"
  xdotool click 1
  qm_until_shown 60 "$flavour" mark_moved "$flavour"

  xdotool click 3
  local book=0
  qm_until_shown 60 "$flavour" book_closed "$flavour"

  xdotool key Return
  qm_wait_for 60 grep -q '| mode->freefly$' "$out" || qm_fail "$flavour: no mode->freefly line"
  qm_has_ended "$pid" && qm_fail "$flavour: ended early: $(tail -n3 "$out")"
  xdotool key Escape
  qm_wait_exit "$pid" 60
  [ "$QM_STATUS" = 0 ] || qm_fail "$flavour: exit status $QM_STATUS"
  echo "$flavour: ok (bar $bar, title $blue, label $label, closed $book)"
}

check_flavour x11
check_flavour gl
