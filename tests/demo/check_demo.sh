#!/usr/bin/env bash
# tez-demo as a user meets it: exit codes, the messages of bad input, the
# results on standard output (JSON where it prints JSON) and the library's
# log lines on standard error.
# Usage: check_demo.sh CASE TEZ_DEMO DEMO_FIXTURE DATA_DIR WORK_DIR
set -uo pipefail
case_name=$1 demo=$2 fixture=$3 data=$4 work=$5
rm -rf "$work"
mkdir -p "$work"
cd "$work"
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# run EXPECTED_STATUS ARGS...: runs tez-demo, keeping out.txt and err.txt.
run() {
  local want=$1
  shift
  "$demo" "$@" >out.txt 2>err.txt
  local got=$?
  [ "$got" -eq "$want" ] || fail "tez-demo $* exited $got, not $want; stderr: $(cat err.txt)"
}

stderr_has() { grep -qF -- "$1" err.txt || fail "stderr lacks '$1': $(cat err.txt)"; }
stdout_has() { grep -qF -- "$1" out.txt || fail "stdout lacks '$1': $(cat out.txt)"; }
stdout_is_json() { "$fixture" json <out.txt || fail "stdout is not JSON only: $(cat out.txt)"; }
need() { [ -e "$data/$1" ] || { echo "FAIL: missing test data $data/$1"; exit 1; }; }

bioid=$data/bioid/BioID_0000.jpg
need bioid/BioID_0000.jpg

case "$case_name" in
cannot_read_says_why)
  : >empty.jpg
  echo "hello" >text.jpg
  head -c 6000 "$bioid" >truncated.jpg
  "$demo" resize "$bioid" whole.png 64 48 >/dev/null 2>&1 || fail "resize of a good image failed"
  head -c 200 whole.png >truncated.png
  mkdir folder.jpg
  for f in missing.jpg:"no such file" empty.jpg:"empty file" text.jpg:"not a PNG, JPEG or binary PGM" \
           truncated.jpg:"truncated JPEG" truncated.png:"truncated or damaged PNG" folder.jpg:"a folder"; do
    file=${f%%:*} why=${f#*:}
    run 1 convert "$file" out.png --via nv12
    stderr_has "cannot read $file: $why"
    [ ! -e out.png ] || fail "convert of $file wrote out.png"
    run 1 faces "$file"
    stderr_has "cannot read $file: $why"
    [ ! -s out.txt ] || fail "faces of $file printed: $(cat out.txt)"
  done
  ;;
numbers_are_strict)
  for args in "skin $bioid out.png abc:STRENGTH must be an integer from 0 to 10, not 'abc'" \
              "skin $bioid out.png 5x:not '5x'" "skin $bioid out.png 11:from 0 to 10" \
              "blink $bioid 1 2 3 four:RY must be an integer" "resize $bioid out.png 10 -3:H must be an integer" \
              "track . 1 2 3:usage" "track . 1 2 3 4.5:H must be an integer" \
              "detect-core $bioid out.png 1e3:MIN_FACE must be an integer" \
              "montage $bioid $bioid 1 2 3 4 5 6 7 x out.png:B must be an integer" \
              "panorama . out.png --ratio 7%:--ratio must be an integer"; do
    set -- ${args%%:*}
    run 2 "$@"
    stderr_has "${args#*:}"
  done
  [ ! -e out.png ] || fail "a refused command wrote out.png"
  ;;
rotate_lists_its_angles)
  run 2 rotate "$bioid" out.png 30
  stderr_has "ANGLE must be one of 0, 45, -45, 90, -90, 180, -180 (degrees), not '30'"
  run 0 rotate "$bioid" out.png -90
  stdout_has "rotate: 286x384"
  ;;
convert_names_the_cause)
  run 0 resize "$bioid" thin.png 1 10
  run 1 convert thin.png out.png --via nv12
  stderr_has "nv12 needs at least 2 x 2 pixels (one chroma sample covers 2 x 2), and the image is 1 x 10 pixels"
  run 1 convert thin.png out.png --via yuy2
  stderr_has "yuy2 needs at least 2 pixels in width"
  run 0 convert thin.png out.png --via gray
  ;;
montage_says_a_rectangle_is_empty)
  run 2 montage "$bioid" "$bioid" 150 60 150 120 150 60 230 140 out.png
  stderr_has "the face rectangle 150 60 150 120 of MAIN ($bioid) is empty or one pixel thin"
  run 2 montage "$bioid" "$bioid" 150 60 230 140 200 60 100 140 out.png
  stderr_has "the face rectangle 200 60 100 140 of SECOND"
  ;;
track_prints_the_clipped_box)
  need tracking/Crossing/img/0001.jpg
  mkdir frames
  cp "$data"/tracking/Crossing/img/000[1-3].jpg frames/
  run 0 track frames -10 -20 60 80
  stdout_has "0001.jpg 0 0 50 60 start (clipped from -10 -20 60 80)"
  run 0 track frames 100 50 40 60
  grep -qx "0001.jpg 100 50 40 60 start" out.txt || fail "unclipped start box: $(cat out.txt)"
  run 1 track frames 400 300 10 10
  stderr_has "lies outside the first frame (360 x 240)"
  ;;
recognize_reads_pgm)
  need identities/orl/s1/1.png
  for p in s1 s2; do
    mkdir -p gallery/$p
    for k in 1 2 3; do "$fixture" pgm "$data/identities/orl/$p/$k.png" gallery/$p/$k.pgm || fail "pgm $p $k"; done
  done
  "$fixture" pgm "$data/identities/orl/s2/7.png" probe.pgm || fail "pgm probe"
  printf 'P2\n2 2\n255\n1 2 3 4\n' >gallery/s1/ascii.pgm
  run 0 recognize gallery probe.pgm
  stdout_is_json
  stdout_has '"persons": ["s1", "s2"], "registered_faces": '
  stdout_has '"probe_face_found": true'
  grep -q '"registered_faces": 0,' out.txt && fail "no PGM face was registered: $(cat out.txt)"
  # Every file is read; one that gives no face is named with the reason.
  grep -q "cannot read gallery/s./[1-3].pgm" err.txt && fail "a PGM file was not read: $(cat err.txt)"
  grep -v -e "^skipped gallery/s./[1-3].pgm: " -e "^cannot read gallery/s1/ascii.pgm: " err.txt && fail "other lines"
  stderr_has "cannot read gallery/s1/ascii.pgm: not a PNG, JPEG or binary PGM (P5) image"
  ;;
json_stdout_is_clean)
  # The library logs to standard error (its debug lines too, with -v), so
  # standard output stays one JSON value per line.
  run 0 -v faces "$bioid"
  stdout_is_json
  stderr_has "D] "
  cp "$bioid" 'odd "name"\.jpg'
  run 0 faces 'odd "name"\.jpg'
  stdout_is_json
  stdout_has '"image": "odd \"name\"\\.jpg"'
  run 0 eyes "$bioid" 150 60 250 160
  stdout_is_json
  run 0 blink "$bioid" 161 110 232 110
  stdout_is_json
  run 0 smile "$bioid" 161 110 232 110
  stdout_is_json
  run 1 blink "$bioid" 161 110 5000 110
  [ ! -s out.txt ] || fail "a refused blink run printed: $(cat out.txt)"
  stderr_has "E] TEZ_EXCEPTION(tez_err_invalid_argument)  @ tez_blink_detection_run()"
  stderr_has "blink detection failed: tez_err_invalid_argument"
  ;;
panorama_by_overlap)
  need panorama/parrington/image_list.txt
  for path in "" --gpu; do
    rm -f pano.png
    run 0 panorama "$data/panorama/parrington/image_list.txt" pano.png $path --direction left --ratio 60
    stdout_is_json
    stdout_has '"taken": [{"file": "prtn00.jpg", "offset": [0, 0]}, {"file": "prtn01.jpg", "offset": "by overlap"}'
    stdout_has '{"file": "prtn07.jpg", "offset": "by overlap"}]}'
    stderr_has "the capture is full after 8 frames; prtn08.jpg and later are left out"
    [ "$(head -c 4 pano.png | od -An -c | tr -d ' ')" = "211PNG" ] || fail "pano.png is not a PNG"
  done
  run 2 panorama "$data/panorama/parrington" pano.png
  stderr_has "--place overlap needs a --direction"
  run 1 panorama missing-folder pano.png --direction left
  stderr_has "cannot read missing-folder: no such file or folder"
  ;;
panorama_by_detection)
  need panorama/Xue-Mountain-Enterance/DSC_0180.jpg
  mkdir preview
  "$fixture" sweep "$data/panorama/Xue-Mountain-Enterance/DSC_0180.jpg" preview 320 240 300 8 43 || fail "sweep"
  for path in "" --gpu; do
    run 0 panorama preview pano.png $path --place detect
    stdout_is_json
    stdout_has '"place": "detect", "direction": "right", "frames_read": 43, "taken": [{"file": "0000.png", "offset": [0, 0]}'
    taken=$(grep -o '"file"' out.txt | wc -l)
    [ "$taken" -ge 3 ] || fail "detection took $taken frames: $(cat out.txt)"
  done
  ;;
*)
  echo "unknown case $case_name"
  exit 2
  ;;
esac
[ "$failures" -eq 0 ] || exit 1
