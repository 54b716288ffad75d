# The living world in both programs: bees fly while the game runs and stand still while it is
# paused; in player mode W walks the Man along the ground, and a left click with the staff
# casts a fireball whose light, trail and burst show. Screenshots are kept in
# build/integration-shots/.
#
# The game's clock runs slower than the wall clock on a busy machine (at most three ticks a
# frame), so no check waits a fixed time for something to happen: each waits for the log line
# that shows the input arrived, or keeps looking until its condition holds or a generous
# deadline passes.
source "$QM_TEST_LIB/xvfb.sh"

qm_start_world_test
shots="$QM_SHOTS"
check="$QM_TEST_BIN/qm_shotcheck"

# grab NAME: the window's picture as the screen shows it now, as NAME.ppm in the work directory
grab() {
  "$check" grab "$X" "$Y" "$WIDTH" "$HEIGHT" "$QM_WORK/$1.ppm" || qm_fail "no screenshot $1"
}
# keep NAME...: the pictures as PNG in the shots directory, for a look by eye
keep() {
  local name
  for name; do convert "$QM_WORK/$name.ppm" "$shots/agents-$name.png"; done
}
# count NAME RULE: pixels of the picture that the rule of qm_shotcheck picks
count() {
  "$check" "$QM_WORK/$1.ppm" count "$2" 0 0 "$WIDTH" "$HEIGHT"
}
# differ A B RULE [TOLERANCE]: pixels the rule picks in one of two pictures and not in the other
differ() {
  "$check" "$QM_WORK/$1.ppm" differ "$3" "$QM_WORK/$2.ppm" "${@:4}"
}
# wait_for_log FLAVOUR LINE: the line shows in the program's log within a minute
wait_for_log() {
  qm_wait_for 60 grep -qF "$2" "$QM_WORK/$1.out" || qm_fail "$1: no \"$2\" line"
}
# settle FLAVOUR: waits until the view stands still, the ground in the lower frame changing at
# a few places at most over a second (a Man just made falls to the ground, a walk slows to a
# stop). A view that never settles is reported and left to the checks that follow.
settle() {
  local changed
  changed=$("$check" steady 60 "$X" "$Y" "$WIDTH" "$HEIGHT" 0 $((180 * SCALE)) "$WIDTH" $((140 * SCALE)) 1 \
    $((1000 * SCALE * SCALE))) || echo "$1: the view did not settle ($changed pixels still changing)"
}

# stood_still FLAVOUR: two paused pictures a second apart; in the 1:1 window, where the bees are
# judged, true once no bee moved between them. The line "| Time paused" is written while the
# last running frame may still be on its way to the screen, over the one before it.
stood_still() {
  grab "$1-paused-a"
  sleep 1
  grab "$1-paused-b"
  # Paused frames still differ at an edge or two, and lit ground flickers by one level: the
  # occlusion test sees what other jobs have drawn so far.
  still=$(differ "$1-paused-a" "$1-paused-b" bee 9)
  ((SCALE != 1 || still <= 4)) || qm_why "bees moved while paused ($still pixels)"
}
# bees_flown FLAVOUR: takes another running picture; true once the bees have moved
bees_flown() {
  grab "$1-bees-b"
  flown=$(differ "$1-bees-a" "$1-bees-b" bee)
  ((flown > 20))
}
# walked_on FLAVOUR: takes another picture while W is held; true once the view has moved
walked_on() {
  grab "$1-player-b"
  walked=$(compare -metric AE "$QM_WORK/$1-player-a.ppm" "$QM_WORK/$1-player-b.ppm" null: 2>&1 | cut -d' ' -f1)
  ((walked > 20000 * SCALE * SCALE))
}

check_flavour() {
  local flavour=$1 pid
  qm_start_world "$flavour"
  pid=$QM_PID
  sleep 3  # the camera eases to the start view

  local still flown=0 bees
  xdotool key p
  wait_for_log "$flavour" '| Time paused'
  qm_until_shown 60 "$flavour" stood_still "$flavour"
  xdotool key p
  wait_for_log "$flavour" '| Time resumed'
  grab "$flavour-bees-a"
  bees=$(count "$flavour-bees-a" bee)
  keep "$flavour-paused-a" "$flavour-paused-b" "$flavour-bees-a"
  # The GL window smooths the scaled picture, so its few bee-coloured pixels come and go:
  # the bees are judged in the 1:1 X11 picture only.
  if [ "$SCALE" -eq 1 ]; then
    qm_until 60 bees_flown "$flavour" || true
    keep "$flavour-bees-b"
    [ "$bees" -gt 5 ] || qm_fail "$flavour: no bee in view ($bees pixels)"
    [ "$flown" -gt 20 ] || qm_fail "$flavour: the bees did not move ($flown pixels)"
  fi

  local walked=0
  xdotool key Return
  wait_for_log "$flavour" '| mode->player'
  settle "$flavour"
  grab "$flavour-player-a"
  xdotool keydown w
  qm_until 60 walked_on "$flavour" || true
  xdotool keyup w
  keep "$flavour-player-a" "$flavour-player-b"
  [ "$walked" -gt $((20000 * SCALE * SCALE)) ] ||
    qm_fail "$flavour: W did not move the view ($walked pixels changed)"

  # The fireball is in view for a few frames and its burst lights the ground for twenty ticks:
  # the watcher looks at the window all the time, from a settled picture taken before the click.
  # Early in the flight the trail shows a few dozen particle pixels, the burst up to several hundred.
  local watch="$QM_WORK/$flavour-watch.out" watcher status=0 fire_before fire sparks_before sparks
  local fire_rise=$((5000 * SCALE * SCALE)) spark_rise=10
  settle "$flavour"
  "$check" watch 60 "$X" "$Y" "$WIDTH" "$HEIGHT" "$QM_WORK/$flavour-fireball" fire 0 0 "$WIDTH" "$HEIGHT" \
    "$fire_rise" spark 0 $((150 * SCALE)) "$WIDTH" $((160 * SCALE)) "$spark_rise" >"$watch" &
  watcher=$!
  QM_PIDS+=("$watcher")
  qm_wait_for 60 grep -q '^watching$' "$watch" || qm_fail "$flavour: the watcher did not start"
  xdotool click 1
  wait "$watcher" || status=$?
  [ "$status" -le 1 ] || qm_fail "$flavour: the watcher failed: $(cat "$watch")"
  keep "$flavour-fireball-first" "$flavour-fireball-fire" "$flavour-fireball-spark"
  read -r _ fire_before fire < <(grep '^fire ' "$watch")
  read -r _ sparks_before sparks < <(grep '^spark ' "$watch")
  [ "$fire" -gt $((fire_before + fire_rise)) ] ||
    qm_fail "$flavour: no firelight ($fire_before before, $fire after)"
  [ "$sparks" -gt $((sparks_before + spark_rise)) ] ||
    qm_fail "$flavour: no trail or burst particles ($sparks_before before, $sparks after)"

  qm_has_ended "$pid" && qm_fail "$flavour: ended early: $(tail -n3 "$QM_WORK/$flavour.out")"
  xdotool key Escape
  qm_wait_exit "$pid" 60
  [ "$QM_STATUS" = 0 ] || qm_fail "$flavour: exit status $QM_STATUS"
  echo "$flavour: ok (bees $bees px, moved $flown, paused $still; walked $walked;" \
    "fire $fire_before -> $fire, sparks $sparks_before -> $sparks)"
}

check_flavour x11
check_flavour gl
