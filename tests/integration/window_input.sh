# Keys, buttons and relative motion injected into both programs reach the game as the
# records it expects: keys by position, one press and one release per hold however long the
# key repeats, motion as the raw delta with the re-centred pointer position, and keys
# without a kind dropped.
source "$QM_TEST_LIB/xvfb.sh"
qm_start_xvfb -ardelay 100 -arinterval 20

expected_events() {
  local cx=$1 cy=$2
  local kind
  for kind in 2 3 5 6 6 7 7 8 9 10 11 12 13 14 15; do
    printf 'event %s 1 0 0 0\nevent %s 0 0 0 0\n' "$kind" "$kind"
  done
  printf 'event 7 1 0 0 0\nevent 7 0 0 0 0\n'
  printf 'event 6 1 0 0 0\nevent 6 1 0 0 0\nevent 6 0 0 0 0\nevent 6 0 0 0 0\n'
  printf 'event 17 1 0 10 %d\nevent 18 1 0 5 %d\n' $((cx + 10)) $((cy + 5))
  printf 'event 17 1 0 -3 %d\nevent 18 1 0 7 %d\n' $((cx - 3)) $((cy + 7))
  printf 'event 0 1 0 0 0\nevent 0 0 0 0 0\nevent 1 1 0 0 0\nevent 1 0 0 0 0\n'
}

check_program() {
  local flavour=$1 cx=$2 cy=$3
  qm_start_testgame "$flavour"
  timeout 10 xdotool windowfocus --sync "$QM_WID" || qm_fail "$flavour: cannot focus"

  xdotool key Return i p w z a q d e s r space Shift_L Control_L o
  xdotool keydown a; sleep 0.5; xdotool keyup a  # held long enough to repeat
  xdotool keydown w keydown z keyup z keyup w
  xdotool mousemove_relative -- 10 5 mousemove_relative -- -3 7
  xdotool click 1 click 3 click 2
  xdotool key 1 F1 Up Left Tab BackSpace
  xdotool key Escape
  qm_expect_clean_end "$flavour" "$QM_PID"
  grep '^event ' "$QM_TESTGAME_EVENTS" >"$QM_WORK/$flavour.got"
  expected_events "$cx" "$cy" >"$QM_WORK/$flavour.want"
  diff "$QM_WORK/$flavour.want" "$QM_WORK/$flavour.got" || qm_fail "$flavour: events differ"
  echo "$flavour: ok"
}

# The pointer position of a motion is the window centre plus the motion.
check_program x11 320 180
check_program gl 640 360
