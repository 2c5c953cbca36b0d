#!/usr/bin/env bash
# make screens: drives the app headless against virtual vehicles and writes a screenshot of every
# page of both page views, in both languages, into docs/screens/ (committed, for review):
#   <lang>-<page view>-<index>-<page>.png      the page as it opens
#   <lang>-<page view>-<index>-<page>-end.png  long lists scrolled to their end
#   <lang>-scan.png, <lang>-connect-*.png       the scan list and the connect states
#   <lang>-guide.png, <lang>-blackBox.png        the safety guide and the black-box list
#   <lang>-rides-*.png, <lang>-link-*.png       the ride pages (list, graphs, track, totals, in km and
#                                               miles) and the link state
# Each family's pages need a vehicle of that family: pages 1 and 2 a family-0 one, 3 to 6 family 1,
# 7 and 8 family 2, "rootPageView_4" family 3 (a model with its own lights page).
set -euo pipefail

BUILD="${1:-build}"
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
APP="$BUILD/ridedeck"
if [ ! -x "$APP" ]; then
  echo "screens: $APP is missing; build it with: make build" >&2
  exit 1
fi

OUT="docs/screens"
mkdir -p "$OUT"
rm -f "$OUT"/*.png
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

# shoot LANG NAME: keeps the script on standard input (with @ replaced by LANG) as one run from a
# first start. The runs are independent (each has its own data folder and writes its own files), so
# they are run side by side once all are known.
shoot() {
  local lang="$1" name="$2"
  sed "s/@/$lang/g" >"$WORK/$lang-$name.rds"
  echo "$lang $name" >>"$WORK/jobs"
}

# run_one LANG NAME: one run of the program; its log is kept for the failure report.
run_one() {
  local lang="$1" name="$2"
  mkdir -p "$WORK/$lang-$name"
  if "$APP" --lang "$lang" --data-dir "$WORK/$lang-$name" --screens "$OUT" --script "$WORK/$lang-$name.rds" \
      >"$WORK/$lang-$name.log" 2>&1; then
    echo "screens: $lang $name done"
  else
    grep -E '^(FAIL|PASS)' "$WORK/$lang-$name.log" >&2 || tail -20 "$WORK/$lang-$name.log" >&2
    echo "screens: the $name run ($lang) failed" >&2
    return 1
  fi
}

# Driver lines that open a page from the main page, shoot it (and, when END is 1, its list scrolled
# to the end by drags along the rows' left edge, clear of the switches, which act on touch) and come
# back. visit VIEW INDEX PAGE NODE END
visit() {
  local view="$1" index="$2" page="$3" node="$4" end="$5"
  cat <<EOF
tap-node $node
expect page $index within 1
wait 1.5
screenshot @-$view-$index-$page.png
EOF
  if [ "$end" = 1 ]; then
    cat <<EOF
drag 14 150 14 1000 0.3
drag 14 150 14 1000 0.3
drag 14 150 14 1000 0.3
wait 2
screenshot @-$view-$index-$page-end.png
EOF
  fi
  cat <<EOF
key back
expect page 0 within 1
wait 1
EOF
}

# The main page with a riding vehicle: wait for the auto-connect, then ride a little.
connected() {
  local view="$1" page="$2" name="$3"
  cat <<EOF
expect text $view/$page/Name "$name" within 8
vehicle 0 speed 12300
wait 5
EOF
}

for lang in en zh; do
  # The scan list and the connect states.
  shoot "$lang" scan <<'EOF'
add-vehicle Vorda-7
add-vehicle E9-Max
add-vehicle H2-Go
start
wait 1
screenshot @-scan.png
tap-node rootPageView/MainPage/viewScanBLE/BLEList/BleDevice_0
screenshot @-connect-connecting.png
EOF
  shoot "$lang" search-fail <<'EOF'
wait 1
screenshot @-connect-searching.png
wait 6
expect visible rootPageView/MainPage/connectPage/BaseLayer/searchFail true
screenshot @-connect-searchFail.png
EOF

  # Family 0: main page 0, information 1, settings 2.
  {
    echo "add-vehicle K8-Pro 72=5432 73=5410 71=5421 74=1210 75=502"
    echo "start"
    connected rootPageView MainPage K8-Pro
    echo "screenshot @-rootPageView-0-MainPage-family0.png"
    visit rootPageView 1 detailedInfo rootPageView/MainPage/ViceMeter/CarStatus 1
    visit rootPageView 2 Setting rootPageView/MainPage/nav/toSetting 1
  } | shoot "$lang" family0

  # Family 1: main page 0, information 3, settings 4, remote control 5, lights 6.
  {
    echo "add-vehicle Vorda-7"
    echo "start"
    connected rootPageView MainPage Vorda-7
    echo "screenshot @-rootPageView-0-MainPage.png"
    visit rootPageView 3 detailedInfo_2 rootPageView/MainPage/ViceMeter/CarStatus 1
    visit rootPageView 4 Setting_2 rootPageView/MainPage/nav/toSetting 1
    echo "vehicle 0 speed 0"
    echo "wait 5"
    visit rootPageView 5 RemoteControl rootPageView/MainPage/nav/toRemote 0
    visit rootPageView 6 SetLight rootPageView/MainPage/nav/toLight 0
  } | shoot "$lang" family1

  # Family 2: settings 7, information 8.
  {
    echo "add-vehicle E9-Max"
    echo "start"
    connected rootPageView MainPage E9-Max
    visit rootPageView 8 detailedInfo_3 rootPageView/MainPage/ViceMeter/CarStatus 1
    visit rootPageView 7 Setting_3 rootPageView/MainPage/nav/toSetting 1
  } | shoot "$lang" family2

  # Family 3: main page 0, information 1, settings 2, lights 3 (a third-generation scooter, firmware
  # word bit 15, of model code 34 has a lights page).
  {
    echo "add-vehicle H2-Go 26=0x8150 29=34"
    echo "start"
    connected rootPageView_4 MainPage_4 H2-Go
    echo "screenshot @-rootPageView_4-0-MainPage_4.png"
    visit rootPageView_4 1 detailedInfo_4 rootPageView_4/MainPage_4/ViceMeter/CarStatus 1
    visit rootPageView_4 2 Setting_4 rootPageView_4/MainPage_4/nav/toSetting 1
    visit rootPageView_4 3 SetLight rootPageView_4/MainPage_4/Node/Light 0
  } | shoot "$lang" family3
  # The safety guide over the main page, and the black box of a family-1 vehicle.
  {
    echo "add-vehicle Vorda-7"
    echo "start"
    connected rootPageView MainPage Vorda-7
    cat <<'EOF'
vehicle 0 black-box 100 27 0x371
vehicle 0 black-box 3600 16 0xa01
vehicle 0 black-box 7265 2 0x20
vehicle 0 black-box 90061 33 2
tap-node rootPageView/MainPage/nav/toGuide
wait 1.5
screenshot @-guide.png
key back
wait 1.5
tap-node rootPageView/MainPage/ViceMeter/CarStatus
expect page 3 within 1
wait 1.5
tap-node rootPageView/detailedInfo_2/blackBoxControl/toBlackBox
wait 8
screenshot @-blackBox.png
EOF
  } | shoot "$lang" guide-blackbox

  # The ride pages and the link state: the driver journeys of the tests, their shots named by language.
  sed 's/^screenshot /screenshot @-/' tests/e2e/rides.rds | shoot "$lang" rides
  sed 's/^screenshot /screenshot @-/' tests/e2e/link-search.rds | shoot "$lang" link-search
  # A ride's history: graphs with more series, the track, the delete box, the totals, and in miles.
  sed 's/^screenshot /screenshot @-rides-/' tests/e2e/rides-history.rds | shoot "$lang" rides-history
done

# Side by side, at most as many runs at once as there are cores.
jobs_max="$(nproc 2>/dev/null || echo 2)"
failed=0
running=0
while read -r lang name; do
  if [ "$running" -ge "$jobs_max" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
  run_one "$lang" "$name" &
  running=$((running + 1))
done <"$WORK/jobs"
while [ "$running" -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done
if [ "$failed" -ne 0 ]; then
  echo "screens: some runs failed" >&2
  exit 1
fi

echo "screens: $(ls -1 "$OUT"/*.png | wc -l) screenshots in $OUT/"
