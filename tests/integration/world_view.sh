# The real game in quillmoor-x11: the start view shows terrain, trees and sky with the version
# label; keys and mouse motion move the view; while r is held the statistics line and the
# debug line appear. Screenshots are kept in build/integration-shots/.
source "$QM_TEST_LIB/xvfb.sh"

[ -x "$QM_BUILD_DIR/quillmoor-x11" ] || qm_skip "quillmoor-x11 is not built yet"
[ -d "$QM_BUILD_DIR/src/data" ] || qm_skip "no asset tree in $QM_BUILD_DIR/src/data"
qm_start_xvfb
shots="$QM_BUILD_DIR/integration-shots"
mkdir -p "$shots"

qm_start_program "$QM_BUILD_DIR/quillmoor-x11" x11
pid=$QM_PID
wid=$(qm_find_window Quillmoor 600) || true
[ -n "$wid" ] || qm_fail "no window; log ends: $(tail -n3 "$QM_WORK/x11.out")"
qm_wait_for 60 grep -q '| RGFW init done$' "$QM_WORK/x11.out" || qm_fail "window set-up"
qm_window_geometry "$wid"
timeout 10 xdotool windowfocus --sync "$wid" || qm_fail "cannot focus"

# shot NAME: the window's picture as build/integration-shots/world-NAME.png
shot() {
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$shots/world-$1.png"
}
# changed A B GEOMETRY: number of pixels that differ inside GEOMETRY (WxH+X+Y)
changed() {
  convert "$shots/world-$1.png" -crop "$3" +repage "$QM_WORK/a.png"
  convert "$shots/world-$2.png" -crop "$3" +repage "$QM_WORK/b.png"
  compare -metric AE "$QM_WORK/a.png" "$QM_WORK/b.png" null: 2>&1 | cut -d' ' -f1
}

xdotool key p  # pause: clouds and the day stand still, so pictures compare
sleep 4
shot start
colours=$(convert "$shots/world-start.png" -unique-colors -format '%w' info:)
[ "$colours" -gt 200 ] || qm_fail "start view has only $colours colours"
# The version label sits at the bottom right: light glyph pixels there (white at 0.8 alpha).
label=$(convert "$shots/world-start.png" -crop 40x16+600+344 +repage -format '%[fx:minima.r>=0.8?0:maxima.r>=0.8?1:0]' info:)
[ "$label" = 1 ] || qm_fail "no version label"

xdotool keydown r
sleep 1.5
shot overlay
xdotool keyup r
stats=$(changed start overlay 640x16+0+0)
debug=$(changed start overlay 640x16+0+344)
[ "$stats" -gt 200 ] || qm_fail "no statistics line ($stats pixels changed)"
[ "$debug" -gt 200 ] || qm_fail "no debug line ($debug pixels changed)"

xdotool keydown w
sleep 1.5
xdotool keyup w
xdotool mousemove_relative -- 120 40
sleep 2
shot moved
moved=$(changed start moved 640x360+0+0)
[ "$moved" -gt 20000 ] || qm_fail "the view did not move ($moved pixels changed)"

qm_has_ended "$pid" && qm_fail "ended early: $(tail -n3 "$QM_WORK/x11.out")"
grep -q '| Time paused$' "$QM_WORK/x11.out" || qm_fail "pause was not logged"
xdotool key Escape
qm_wait_exit "$pid" 60
[ "$QM_STATUS" = 0 ] || qm_fail "exit status $QM_STATUS"
echo "world view: ok ($colours colours, overlay $stats/$debug, moved $moved)"
