# Plots of tez-eval's data:
#   gnuplot -e "dir='DIR'; before='PREV'; out='OUTDIR'" tools/eval/plots.gp
# DIR holds angle_sweep.dat and roc.dat (tez-eval --plots DIR) of the current
# tables, PREV the same files of the previous tables (tools/eval/previous).
if (!exists("dir")) dir = "."
if (!exists("out")) out = "."
if (!exists("before")) before = dir . "/before"
have_before = system("test -f " . before . "/angle_sweep.dat && echo 1 || echo 0") + 0

set terminal pngcairo size 760,420 font ",10" noenhanced
set output out . "/face_detection_angle_sweep.png"
set title "Held-out faces turned in the image plane (BioID from 1000, faces_5pt testing frontal), engine defaults"
set xlabel "in-plane angle (degrees, clockwise)"
set ylabel "faces found"
set xrange [-135:135]
set xtics 15
set yrange [0:1]
set format y "%.0f%%"
set ytics ("0%%" 0, "20%%" 0.2, "40%%" 0.4, "60%%" 0.6, "80%%" 0.8, "100%%" 1.0)
set grid
set key bottom center
if (have_before) {
  plot dir . "/angle_sweep.dat" using 1:4 with lines lw 2 lc rgb "#1f77b4" title "retrained", \
       before . "/angle_sweep.dat" using 1:4 with lines lw 1.5 dt 2 lc rgb "#d62728" title "previous tables"
} else {
  plot dir . "/angle_sweep.dat" using 1:4 with lines lw 2 lc rgb "#1f77b4" title "retrained"
}

set output out . "/face_detection_roc.png"
set title "Hard photos, held out: operating points by the lowest confidence kept (50..100)"
set xlabel "false detections per image"
set ylabel "faces found"
set autoscale x
set xrange [0:*]
set xtics auto
set yrange [0:1]
set key bottom right
if (have_before) {
  plot dir . "/roc.dat" index 0 using 4:3 with linespoints pt 7 ps 0.5 lw 2 lc rgb "#1f77b4" title "retrained, upright, defaults", \
       dir . "/roc.dat" index 1 using 4:3 with linespoints pt 7 ps 0.5 lw 2 dt 3 lc rgb "#1f77b4" title "retrained, upright, min_face_ratio 0", \
       dir . "/roc.dat" index 2 using 4:3 with linespoints pt 5 ps 0.5 lw 2 lc rgb "#2ca02c" title "retrained, turned, defaults", \
       before . "/roc.dat" index 0 using 4:3 with linespoints pt 7 ps 0.5 lw 1 lc rgb "#d62728" title "previous, upright, defaults", \
       before . "/roc.dat" index 1 using 4:3 with linespoints pt 7 ps 0.5 lw 1 dt 3 lc rgb "#d62728" title "previous, upright, min_face_ratio 0", \
       before . "/roc.dat" index 2 using 4:3 with linespoints pt 5 ps 0.5 lw 1 lc rgb "#ff7f0e" title "previous, turned, defaults"
} else {
  plot dir . "/roc.dat" index 0 using 4:3 with linespoints pt 7 ps 0.5 lw 2 title "upright, defaults", \
       dir . "/roc.dat" index 1 using 4:3 with linespoints pt 7 ps 0.5 lw 2 dt 3 title "upright, min_face_ratio 0", \
       dir . "/roc.dat" index 2 using 4:3 with linespoints pt 5 ps 0.5 lw 2 title "turned, defaults"
}
