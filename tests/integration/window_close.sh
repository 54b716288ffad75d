# A window manager's close request, and the window destroyed by another client, end both
# programs normally: status 0 and "| RGFW cleanup" as the last line.
source "$QM_TEST_LIB/xvfb.sh"
qm_start_xvfb

for flavour in x11 gl; do
  qm_start_testgame "$flavour"
  "$QM_TEST_BIN/qm_xhelper" close "$QM_WID" || qm_fail "$flavour: close request not sent"
  qm_expect_clean_end "$flavour" "$QM_PID"
  echo "$flavour: ok"

  qm_start_testgame "$flavour"
  xdotool windowclose "$QM_WID" || qm_fail "$flavour: window not destroyed"
  qm_expect_clean_end "$flavour" "$QM_PID"
  echo "$flavour destroyed: ok"
done
