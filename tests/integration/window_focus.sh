# A key held while the focus moves to another window and let go there reaches the game as a
# release, so no held flag outlives the key; keys pressed after the focus returns still work.
source "$QM_TEST_LIB/xvfb.sh"
command -v xlogo >/dev/null || qm_skip "no xlogo for a second window"
qm_start_xvfb

xlogo -geometry 100x100+0+0 >/dev/null 2>&1 &
QM_PIDS+=($!)
other=$(qm_find_window xlogo) || true
[ -n "$other" ] || qm_fail "no second window"

for flavour in x11 gl; do
  qm_start_testgame "$flavour"
  timeout 10 xdotool windowfocus --sync "$QM_WID" || qm_fail "$flavour: cannot focus"
  xdotool keydown w
  qm_wait_for 10 grep -q '^event 6 1 ' "$QM_TESTGAME_EVENTS" || qm_fail "$flavour: no press"
  timeout 10 xdotool windowfocus --sync "$other" || qm_fail "$flavour: cannot focus the other window"
  xdotool keyup w
  timeout 10 xdotool windowfocus --sync "$QM_WID" || qm_fail "$flavour: cannot focus again"
  xdotool key d
  qm_wait_for 10 grep -q '^event 8 0 ' "$QM_TESTGAME_EVENTS" || qm_fail "$flavour: no key after the focus came back"
  xdotool key Escape
  qm_expect_clean_end "$flavour" "$QM_PID"
  printf 'event 6 1 0 0 0\nevent 6 0 0 0 0\nevent 8 1 0 0 0\nevent 8 0 0 0 0\n' >"$QM_WORK/$flavour.want"
  grep '^event ' "$QM_TESTGAME_EVENTS" | grep -v '^event 1[78] ' >"$QM_WORK/$flavour.got"
  diff "$QM_WORK/$flavour.want" "$QM_WORK/$flavour.got" || qm_fail "$flavour: events differ"
  echo "$flavour: ok"
done
