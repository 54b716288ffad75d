# Shared helpers of the whole-program tests; source it from a test script:
#   source "$QM_TEST_LIB/xvfb.sh"
#   qm_start_xvfb            # Xvfb on a free display, DISPLAY exported
#   qm_start_program NAME... # a program in the background, from the build directory
# Every process started through these helpers is ended, by its id, when the script exits.
set -u

QM_BUILD_DIR=${QM_BUILD_DIR:-$PWD}
QM_TEST_BIN=${QM_TEST_BIN:-$QM_BUILD_DIR/tests/integration}
QM_WORK=$(mktemp -d "${TMPDIR:-/tmp}/qm-integration.XXXXXX")
QM_PIDS=()

qm_cleanup() {
  local pid
  for pid in "${QM_PIDS[@]}"; do
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  rm -rf "$QM_WORK"
}
trap qm_cleanup EXIT

qm_fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# qm_wait_for SECONDS COMMAND...: true once the command succeeds, false after the time is up.
qm_wait_for() {
  local tries=$(($1 * 10))
  shift
  while ((tries-- > 0)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

# qm_until SECONDS COMMAND...: runs the command again and again until it succeeds (true) or the
# seconds of wall time have passed (false); for commands that take a while themselves, such as
# taking and judging a screenshot.
qm_until() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < end)) || return 1
    sleep 0.1
  done
}

# A frame reaches the window in several put requests, top first, and a screenshot may fall
# between two of them: the window then shows the top of the new frame over the rest of the old.
# So a test that judges a picture takes it again until everything it checks there holds:
#   qm_until_shown SECONDS LABEL PREDICATE [ARGS...]
# runs PREDICATE (it takes a new picture and checks all that is read of it) until it succeeds;
# when the seconds have passed, the test fails with "LABEL: " and the reason the last try gave.
# A predicate gives its reason with qm_why and returns on the first condition that fails:
#   ((blue > 35)) || qm_why "no blue title ($blue pixels)" || return
# (No locals here: the predicate sets its caller's variables, which a local would hide.)
qm_until_shown() {
  QM_WHY="nothing was checked"
  qm_until "$1" "${@:3}" || qm_fail "$2: $QM_WHY"
}

# qm_why REASON: keeps REASON as the cause of the failing try (QM_WHY); returns false.
qm_why() {
  QM_WHY=$*
  return 1
}

# qm_start_xvfb [extra Xvfb options]: the display number comes from Xvfb itself (-displayfd),
# so parallel tests never collide. The screen is 1280x720x24 at 96 dpi unless QM_XVFB_SCREEN
# and QM_XVFB_DPI say else.
qm_start_xvfb() {
  local fdfile="$QM_WORK/display"
  : >"$fdfile"
  Xvfb -displayfd 3 -screen 0 "${QM_XVFB_SCREEN:-1280x720x24}" -dpi "${QM_XVFB_DPI:-96}" -nolisten tcp "$@" \
    3>"$fdfile" >"$QM_WORK/xvfb.log" 2>&1 &
  QM_PIDS+=($!)
  qm_wait_for 20 test -s "$fdfile" || qm_fail "Xvfb did not start: $(cat "$QM_WORK/xvfb.log")"
  export DISPLAY=":$(head -n1 "$fdfile")"
}

# qm_start_program PROGRAM [LABEL]: runs PROGRAM from the build directory with its standard
# output in $QM_WORK/LABEL.out and standard error in $QM_WORK/LABEL.err; sets QM_PID.
qm_start_program() {
  local program=$1 label=${2:-$(basename "$1")}
  (cd "$QM_BUILD_DIR" && exec "$program") >"$QM_WORK/$label.out" 2>"$QM_WORK/$label.err" &
  QM_PID=$!
  QM_PIDS+=($QM_PID)
}

# qm_wait_exit PID SECONDS: waits for the program's end; sets QM_STATUS (124 on time-out).
qm_wait_exit() {
  local pid=$1
  if ! qm_wait_for "$2" qm_has_ended "$pid"; then
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    QM_STATUS=124
    return 1
  fi
  wait "$pid"
  QM_STATUS=$?
}

qm_has_ended() { ! kill -0 "$1" 2>/dev/null; }

# qm_find_window NAME [SECONDS]: prints the id of the visible window titled NAME.
qm_find_window() {
  timeout "${2:-60}" xdotool search --sync --onlyvisible --name "^$1\$" 2>/dev/null | head -n1
}

# qm_skip REASON: the test cannot run here (ctest reports it as skipped).
qm_skip() {
  echo "SKIP: $*"
  exit 77
}

# qm_screenshot FILE: the whole screen as a PPM picture.
qm_screenshot() {
  import -window root "ppm:$1"
}

# qm_window_geometry ID: sets X, Y, WIDTH, HEIGHT.
qm_window_geometry() {
  eval "$(xdotool getwindowgeometry --shell "$1")"
}

# qm_last_line FILE: the last line of a log.
qm_last_line() {
  tail -n1 "$1"
}

# qm_messages FILE: the log lines of FILE without their level and time fields.
qm_messages() {
  sed 's/^[^|]*|[^|]*//' "$1"
}

# qm_start_testgame FLAVOUR: quillmoor-FLAVOUR with the test game, its window found and its
# first frame presented; the game's record goes to $QM_WORK/FLAVOUR.events. Sets QM_PID and
# QM_WID.
qm_start_testgame() {
  local flavour=$1
  export QM_TESTGAME_EVENTS="$QM_WORK/$flavour.events"
  qm_start_program "$QM_TEST_BIN/quillmoor-$flavour-testgame" "$flavour"
  QM_WID=$(qm_find_window Quillmoor) || true
  [ -n "$QM_WID" ] || qm_fail "$flavour: no window"
  qm_wait_for 60 grep -q '^presented$' "$QM_TESTGAME_EVENTS" || qm_fail "$flavour: no frame"
}

# qm_expect_clean_end LABEL PID: the program ends with status 0 and "| RGFW cleanup" as the
# last line of $QM_WORK/LABEL.out.
qm_expect_clean_end() {
  local label=$1 pid=$2
  qm_wait_exit "$pid" 60
  [ "$QM_STATUS" = 0 ] || qm_fail "$label: exit status $QM_STATUS"
  [ "$(qm_messages "$QM_WORK/$label.out" | tail -n1)" = "| RGFW cleanup" ] ||
    qm_fail "$label: last line $(tail -n1 "$QM_WORK/$label.out")"
}

# qm_start_world_test: both real programs and the generated asset tree must be there (the test
# is skipped otherwise); starts Xvfb and sets QM_SHOTS, the folder whose screenshots are kept.
qm_start_world_test() {
  local flavour
  for flavour in gl x11; do
    [ -x "$QM_BUILD_DIR/quillmoor-$flavour" ] || qm_skip "quillmoor-$flavour is not built yet"
  done
  [ -d "$QM_BUILD_DIR/src/data" ] || qm_skip "no asset tree in $QM_BUILD_DIR/src/data"
  qm_start_xvfb
  QM_SHOTS="$QM_BUILD_DIR/integration-shots"
  mkdir -p "$QM_SHOTS"
}

# qm_start_world FLAVOUR: quillmoor-FLAVOUR on the real game, its window set up and focused;
# sets QM_PID, X, Y, WIDTH, HEIGHT and SCALE (1 for the X11 window, 2 for the GL window over
# 1280 x 720). Its output is $QM_WORK/FLAVOUR.out.
qm_start_world() {
  local flavour=$1 wid
  qm_start_program "$QM_BUILD_DIR/quillmoor-$flavour" "$flavour"
  wid=$(qm_find_window Quillmoor 600) || true
  [ -n "$wid" ] || qm_fail "$flavour: no window; log ends: $(tail -n3 "$QM_WORK/$flavour.out")"
  qm_wait_for 60 grep -q '| RGFW init done$' "$QM_WORK/$flavour.out" || qm_fail "$flavour: window set-up"
  qm_window_geometry "$wid"
  SCALE=$((WIDTH / 640))
  timeout 10 xdotool windowfocus --sync "$wid" || qm_fail "$flavour: cannot focus"
}

# qm_window_shot FILE: the window found by qm_window_geometry (or qm_start_world) as a picture.
qm_window_shot() {
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$1"
}

# qm_changed_pixels A B GEOMETRY: the number of pixels that differ between pictures A and B
# inside GEOMETRY.
qm_changed_pixels() {
  convert "$1" -crop "$3" +repage "$QM_WORK/changed-a.png"
  convert "$2" -crop "$3" +repage "$QM_WORK/changed-b.png"
  compare -metric AE "$QM_WORK/changed-a.png" "$QM_WORK/changed-b.png" null: 2>&1 | cut -d' ' -f1
}
