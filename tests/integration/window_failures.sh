# Start-up failures: without a display both programs log "| Failed to create window" after
# their three set-up lines and end with status 1; when the game cannot be created they log
# "| Cannot create game", open no window and end with status 1; on a display without TrueColor
# (8-bit, colour map) quillmoor-x11 logs "| Failed to create surface" and ends with status 1.
# A window the server refuses is reported as not made.
source "$QM_TEST_LIB/xvfb.sh"

# expect_failure LABEL LINE [ROOT_LINES]: status 1, LINE last, and ROOT_LINES lines in all.
expect_failure() {
  local label=$1 line=$2 lines=${3:-}
  qm_wait_exit "$QM_PID" 30
  [ "$QM_STATUS" = 1 ] || qm_fail "$label: exit status $QM_STATUS, want 1"
  [ "$(qm_messages "$QM_WORK/$label.out" | tail -n1)" = "$line" ] ||
    qm_fail "$label: last line $(tail -n1 "$QM_WORK/$label.out"), want $line"
  [ -z "$lines" ] || [ "$(wc -l <"$QM_WORK/$label.out")" = "$lines" ] ||
    qm_fail "$label: want $lines root lines, got: $(qm_messages "$QM_WORK/$label.out" | cut -c1-40)"
  echo "$label: ok"
}

for flavour in x11 gl; do
  export QM_TESTGAME_EVENTS="$QM_WORK/$flavour.events"
  (unset DISPLAY; qm_start_program "$QM_TEST_BIN/quillmoor-$flavour-testgame" "$flavour-nodisplay"
   expect_failure "$flavour-nodisplay" "| Failed to create window" 4) || exit 1

  (export QM_TESTGAME_FAIL=1; qm_start_program "$QM_TEST_BIN/quillmoor-$flavour-testgame" "$flavour-nogame"
   expect_failure "$flavour-nogame" "| Cannot create game" 1) || exit 1
done

# A display whose pixels are colour-map indices takes no surface.
QM_XVFB_SCREEN=1280x720x8 qm_start_xvfb
export QM_TESTGAME_EVENTS="$QM_WORK/x11-depth8.events"
qm_start_program "$QM_TEST_BIN/quillmoor-x11-testgame" x11-depth8
expect_failure x11-depth8 "| Failed to create surface" 4

"$QM_TEST_BIN/qm_windowcheck" refused || qm_fail "a refused window passed for made"
