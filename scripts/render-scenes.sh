#!/usr/bin/env bash
# Renders every launch scene headless at its own window size, with its accessibility tree:
#   scripts/render-scenes.sh [OUTDIR] [SCENE…]
# OUTDIR defaults to build/scenes; without SCENE arguments every scene the README lists is
# rendered. Writes OUTDIR/NAME.png and OUTDIR/NAME.json; builds the program first if it is missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
out=${1:-"$root/build/scenes"}
shift || true
binary="$root/build/default/src/app/varo-mail"

if [ ! -x "$binary" ]; then
  bash "$here/build.sh" default varo-mail
fi

if [ "$#" -gt 0 ]; then
  scenes=("$@")
else
  # The README's "Scenes:" paragraph: names, commas and a closing full stop, up to a blank line.
  mapfile -t scenes < <(awk '/^Scenes:/ {on = 1; sub(/^Scenes:/, "")} on && !/^[a-z_, .]+$/ {exit} on {print}' \
    "$root/README.md" |
    tr ',.' '\n\n' | tr -d ' ' | grep -v '^$')
fi
if [ "${#scenes[@]}" -eq 0 ]; then
  echo "render-scenes: no scene names found in README.md" >&2
  exit 1
fi

mkdir -p "$out"
failed=0
for scene in "${scenes[@]}"; do
  if "$binary" --headless --scene "$scene" --screenshot "$out/$scene.png" \
      --dump-accessibility "$out/$scene.json"; then
    echo "$out/$scene.png"
  else
    echo "render-scenes: $scene failed" >&2
    failed=1
  fi
done
exit "$failed"
