#!/usr/bin/env bash
# Makes the picture of quenfold-lsp in a real editor: Neovim in a terminal
# (tmux, 100 columns by 24 lines) on tests/lsp/picture/page.qf, with the
# error and the warning beside their lines and the hover of a reference
# open. tmux's capture of the screen, with its colours, is drawn by
# tests/lsp/picture.mjs in headless Chromium.
#   tests/lsp/picture.sh OUT.png     (with $QUENFOLD_LSP, else build-lsp-test's)
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
out=$(realpath -m "${1:?usage: picture.sh OUT.png}")
server=${QUENFOLD_LSP:-$repo/build-lsp-test/quenfold-lsp}
[ -x "$server" ] || { echo "picture.sh: no server at $server" >&2; exit 1; }
[ -d "$repo/tests/web/node_modules/playwright-core" ] || (cd "$repo/tests/web" && npm ci --no-audit --no-fund --silent)

work=$(mktemp -d "${TMPDIR:-/tmp}/quenfold-picture.XXXXXX")
session=quenfold-picture-$$
trap 'tmux kill-session -t "$session" 2>/dev/null || true; rm -rf "$work"' EXIT
cp -r "$repo/tests/lsp/picture/." "$work"/
cd "$work"
tmux -f /dev/null new-session -d -s "$session" -x 100 -y 24 \
  "env TERM=xterm-256color REPO='$repo' QUENFOLD_LSP='$server' HOME='$work' nvim --clean -u '$repo/tests/lsp/picture.lua' page.qf"
# Until the hover is open (its text names where the macro is defined).
for _ in $(seq 100); do
  if tmux capture-pane -t "$session" -p | grep -q 'Defined:'; then break; fi
  sleep 0.1
done
sleep 0.3
tmux capture-pane -t "$session" -e -p >"$work/screen.ansi"
grep -q 'Defined:' "$work/screen.ansi" || { cat "$work/screen.ansi" >&2; echo "picture.sh: no hover on the screen" >&2; exit 1; }
node "$repo/tests/lsp/picture.mjs" "$work/screen.ansi" "$out"
echo "picture.sh: $out"
