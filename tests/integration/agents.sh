# The living world in both programs: bees fly while the game runs and stand still while it is
# paused; in player mode W walks the Man along the ground, and a left click with the staff
# casts a fireball whose light, trail and burst show. Screenshots are kept in
# build/integration-shots/.
source "$QM_TEST_LIB/xvfb.sh"

for flavour in gl x11; do
  [ -x "$QM_BUILD_DIR/quillmoor-$flavour" ] || qm_skip "quillmoor-$flavour is not built yet"
done
[ -d "$QM_BUILD_DIR/src/data" ] || qm_skip "no asset tree in $QM_BUILD_DIR/src/data"
qm_start_xvfb
shots="$QM_BUILD_DIR/integration-shots"
mkdir -p "$shots"

# shot NAME: the window's picture as it is on the screen (NAME-screen.ppm) and scaled back to
# the 640 x 360 frame (NAME.ppm) in the work directory, and as a PNG picture in the shots
# directory
shot() {
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage -depth 8 "$QM_WORK/$1-screen.ppm"
  convert "$QM_WORK/$1-screen.ppm" -sample 640x360! "$QM_WORK/$1.ppm"
  convert "$QM_WORK/$1.ppm" "$shots/agents-$1.png"
}
# count NAME RULE X Y W H: pixels of the frame's area that the rule of qm_shotcheck picks
count() {
  "$QM_TEST_BIN/qm_shotcheck" "$QM_WORK/$1.ppm" count "$2" "$3" "$4" "$5" "$6"
}
# sparks NAME: particle pixels over the ground, below the horizon and above the status bars, as
# the screen shows them (the GL window blends a scaled particle's edges into the grass)
sparks() {
  "$QM_TEST_BIN/qm_shotcheck" "$QM_WORK/$1-screen.ppm" count spark 0 $((150 * SCALE)) $((640 * SCALE)) $((160 * SCALE))
}
# differ A B RULE: pixels the rule picks in one of two shots and not in the other
differ() {
  "$QM_TEST_BIN/qm_shotcheck" "$QM_WORK/$1.ppm" differ "$3" "$QM_WORK/$2.ppm"
}

check_flavour() {
  local flavour=$1 pid wid
  qm_start_program "$QM_BUILD_DIR/quillmoor-$flavour" "$flavour"
  pid=$QM_PID
  wid=$(qm_find_window Quillmoor 600) || true
  [ -n "$wid" ] || qm_fail "$flavour: no window; log ends: $(tail -n3 "$QM_WORK/$flavour.out")"
  qm_wait_for 60 grep -q '| RGFW init done$' "$QM_WORK/$flavour.out" || qm_fail "$flavour: window set-up"
  qm_window_geometry "$wid"
  SCALE=$((WIDTH / 640))  # 1 for the X11 window, 2 for the GL window over 1280 x 720
  timeout 10 xdotool windowfocus --sync "$wid" || qm_fail "$flavour: cannot focus"
  sleep 3

  local still flown bees
  xdotool key p
  sleep 1
  shot "$flavour-paused-a"
  sleep 1
  shot "$flavour-paused-b"
  still=$(differ "$flavour-paused-a" "$flavour-paused-b" bee)
  xdotool key p
  sleep 1
  shot "$flavour-bees-a"
  sleep 2
  shot "$flavour-bees-b"
  bees=$(count "$flavour-bees-a" bee 0 0 640 360)
  flown=$(differ "$flavour-bees-a" "$flavour-bees-b" bee)
  # The GL window smooths the scaled picture, so its few bee-coloured pixels come and go:
  # the bees are judged in the 1:1 X11 picture only.
  if [ "$SCALE" -eq 1 ]; then
    [ "$bees" -gt 5 ] || qm_fail "$flavour: no bee in view ($bees pixels)"
    # Paused frames may still differ at an edge or two: the occlusion test sees what other jobs
    # have drawn so far.
    [ "$still" -le 4 ] || qm_fail "$flavour: bees moved while paused ($still pixels)"
    [ "$flown" -gt 20 ] || qm_fail "$flavour: the bees did not move ($flown pixels)"
  fi

  local walked fire_before sparks_before fire=0 sparks=0 n f p
  xdotool key Return
  qm_wait_for 10 grep -q '| mode->player$' "$QM_WORK/$flavour.out" || qm_fail "$flavour: no player mode"
  sleep 1
  shot "$flavour-player-a"
  xdotool keydown w
  sleep 1.5
  xdotool keyup w
  sleep 0.3
  shot "$flavour-player-b"
  walked=$(compare -metric AE "$QM_WORK/$flavour-player-a.ppm" "$QM_WORK/$flavour-player-b.ppm" null: 2>&1 | cut -d' ' -f1)
  [ "$walked" -gt 20000 ] || qm_fail "$flavour: W did not move the view ($walked pixels changed)"

  fire_before=$(count "$flavour-player-b" fire 0 0 640 360)
  sparks_before=$(sparks "$flavour-player-b")
  xdotool click 1
  for n in 1 2 3 4 5 6 7 8; do
    shot "$flavour-fireball-$n"
    sleep 0.1
  done
  for n in 1 2 3 4 5 6 7 8; do
    f=$(count "$flavour-fireball-$n" fire 0 0 640 360)
    p=$(sparks "$flavour-fireball-$n")
    ((f > fire)) && fire=$f
    ((p > sparks)) && sparks=$p
  done
  [ "$fire" -gt $((fire_before + 5000)) ] || qm_fail "$flavour: no firelight ($fire_before before, $fire after)"
  [ "$sparks" -gt $((sparks_before + 10)) ] ||
    qm_fail "$flavour: no trail or burst particles ($sparks_before before, $sparks after)"

  qm_has_ended "$pid" && qm_fail "$flavour: ended early: $(tail -n3 "$QM_WORK/$flavour.out")"
  xdotool key Escape
  qm_wait_exit "$pid" 60
  [ "$QM_STATUS" = 0 ] || qm_fail "$flavour: exit status $QM_STATUS"
  echo "$flavour: ok (bees $bees px, moved $flown, paused $still; walked $walked; fire $fire_before -> $fire, sparks $sparks_before -> $sparks)"
}

check_flavour x11
check_flavour gl
