#!/usr/bin/env bash
# make run: RideDeck against one riding family-1 virtual vehicle. A window when a display exists;
# otherwise a short headless tour that prints what happens and writes a screenshot of each page
# into out/.
set -euo pipefail

BUILD="${1:-build}"
shift || true
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
APP="$BUILD/ridedeck"
if [ ! -x "$APP" ]; then
  echo "run: $APP is missing; build it with: make build" >&2
  exit 1
fi

VEHICLE="MiniVorda-01"  # a name that matches no other family: family 1
mkdir -p out

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${RIDEDECK_HEADLESS:-}" ]; then
  # The window keeps its settings between runs, like the phone app does.
  DATA_DIR="${RIDEDECK_DATA_DIR:-$ROOT/out/data}"
  mkdir -p "$DATA_DIR"
  echo "run: opening the window (mouse = touch, Escape = back, close the window to end)"
  exec "$APP" --vehicle "$VEHICLE" --data-dir "$DATA_DIR" "$@"
fi

echo "run: no display; headless tour, screenshots in out/"
TOUR_DATA="$(mktemp -d)"  # a fresh first start, so the tour always scans and auto-connects
trap 'rm -rf "$TOUR_DATA"' EXIT
status=0
"$APP" --vehicle "$VEHICLE" --data-dir "$TOUR_DATA" --screens out --script desktop/tour.rds || status=$?
ls -1 out/*.png 2>/dev/null || true
exit "$status"
