#!/usr/bin/env bash
# Renders every SVG source under res/art/ to the PNG of the same path under res/ (res/art/ui/row.svg
# -> res/ui/row.png) with the shared palette, and redraws the hue ring. The PNGs are committed, so
# only a change of the art needs this (make art).
set -euo pipefail
cd "$(dirname "$0")/.."
command -v rsvg-convert >/dev/null || { echo "rsvg-convert is missing: bash scripts/deps.sh" >&2; exit 1; }
count=0
while IFS= read -r -d '' svg; do
  rel="${svg#res/art/}"
  out="res/${rel%.svg}.png"
  mkdir -p "$(dirname "$out")"
  rsvg-convert --stylesheet res/art/palette.css -o "$out" "$svg"
  count=$((count + 1))
done < <(find res/art -name '*.svg' -print0 | sort -z)
python3 res/art/color_wheel.py res/light/color_wheel.png
echo "art: $count images rendered, hue ring redrawn"
