# A window manager's close request ends both programs normally: status 0 and
# "| RGFW cleanup" as the last line.
source "$QM_TEST_LIB/xvfb.sh"
qm_start_xvfb

for flavour in x11 gl; do
  export QM_TESTGAME_EVENTS="$QM_WORK/$flavour.events"
  qm_start_program "$QM_TEST_BIN/quillmoor-$flavour-testgame" "$flavour"
  pid=$QM_PID
  wid=$(qm_find_window Quillmoor) || true
  [ -n "$wid" ] || qm_fail "$flavour: no window"
  qm_wait_for 60 grep -q '^presented$' "$QM_TESTGAME_EVENTS" || qm_fail "$flavour: no frame"
  "$QM_TEST_BIN/qm_xhelper" close "$wid" || qm_fail "$flavour: close request not sent"
  qm_wait_exit "$pid" 60
  [ "$QM_STATUS" = 0 ] || qm_fail "$flavour: exit status $QM_STATUS"
  [ "$(qm_messages "$QM_WORK/$flavour.out" | tail -n1)" = "| RGFW cleanup" ] ||
    qm_fail "$flavour: last line $(tail -n1 "$QM_WORK/$flavour.out")"
  echo "$flavour: ok"
done
