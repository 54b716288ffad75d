# An interface image larger than the pixel limit (the header of a 12,000 x 12,000 PNG in place
# of the cursor) ends start-up at once: the line names the size and the limit, the game is not
# created (status 1), and the decoder never asks for the 576 MB such a picture needs.
source "$QM_TEST_LIB/xvfb.sh"

[ -x "$QM_BUILD_DIR/quillmoor-x11" ] || qm_skip "quillmoor-x11 is not built yet"
[ -d "$QM_BUILD_DIR/src/data" ] || qm_skip "no asset tree in $QM_BUILD_DIR/src/data"
[ -x /usr/bin/time ] || qm_skip "no /usr/bin/time to measure the memory"

# The generated tree, but for the cursor.
tree="$QM_WORK/tree"
mkdir -p "$tree/src/data/ui"
for entry in "$QM_BUILD_DIR"/src/data/*; do
  [ "$(basename "$entry")" = ui ] || ln -s "$entry" "$tree/src/data/"
done
ln -s "$QM_BUILD_DIR/src/data/ui/book.png" "$tree/src/data/ui/"
# Signature, then an IHDR of 12000 x 12000 (0x2EE0), 8-bit RGBA; the decoder skips the CRCs.
printf '\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x2e\xe0\0\0\x2e\xe0\x08\x06\0\0\0\0\0\0\0' \
  >"$tree/src/data/ui/cursor.png"

(cd "$tree" && /usr/bin/time -f '%M' -o "$QM_WORK/rss" "$QM_BUILD_DIR/quillmoor-x11") \
  >"$QM_WORK/x11.out" 2>"$QM_WORK/x11.err"
status=$?
[ "$status" = 1 ] || qm_fail "exit status $status, want 1"
qm_messages "$QM_WORK/x11.out" | grep -qx '| Image of 12000x12000 pixels exceeds the limit of 4096x4096, refused' ||
  qm_fail "no refusal line: $(tail -n4 "$QM_WORK/x11.out")"
[ "$(qm_messages "$QM_WORK/x11.out" | tail -n1)" = "| Cannot create game" ] ||
  qm_fail "last line $(tail -n1 "$QM_WORK/x11.out")"
rss_kb=$(tail -n1 "$QM_WORK/rss")
echo "peak memory ${rss_kb} KB"
# Start-up up to the cursor (the maps decoded) stays well under the picture's 576 MB on top.
[ "$rss_kb" -lt 600000 ] || qm_fail "peak memory $rss_kb KB"
echo "ok"
