# Plots of tez-eval's data:
#   gnuplot -e "dir='DIR'; before='PREV'; round1='R1'; round2='R2'; round3='R3'; out='OUTDIR'" tools/eval/plots.gp
# DIR holds angle_sweep.dat and roc.dat (tez-eval --plots DIR) of the current
# tables, PREV the same files of the tables before the first retraining
# (tools/eval/previous), R1 those of the first retraining (tools/eval/round1),
# R2 those of the second (tools/eval/round2) and R3 those of the third
# (tools/eval/round3).
if (!exists("dir")) dir = "."
if (!exists("out")) out = "."
if (!exists("before")) before = dir . "/before"
if (!exists("round1")) round1 = dir . "/round1"
if (!exists("round2")) round2 = dir . "/round2"
if (!exists("round3")) round3 = dir . "/round3"
have_before = system("test -f " . before . "/angle_sweep.dat && echo 1 || echo 0") + 0
have_round1 = system("test -f " . round1 . "/angle_sweep.dat && echo 1 || echo 0") + 0
have_round2 = system("test -f " . round2 . "/angle_sweep.dat && echo 1 || echo 0") + 0
have_round3 = system("test -f " . round3 . "/angle_sweep.dat && echo 1 || echo 0") + 0

set terminal png size 760,420 noenhanced
set output out . "/face_detection_angle_sweep.png"
set title "Held-out faces turned in the image plane (BioID from 1000, faces_5pt testing frontal), engine defaults"
set xlabel "in-plane angle (degrees, clockwise)"
set ylabel "faces found"
set xrange [-135:135]
set xtics 15
set yrange [0:1]
set ytics ("0%%" 0, "20%%" 0.2, "40%%" 0.4, "60%%" 0.6, "80%%" 0.8, "100%%" 1.0)
set grid
set key bottom center
plot dir . "/angle_sweep.dat" using 1:4 with lines lw 2 lc rgb "#1f77b4" title "now", \
     (have_round3 ? round3 . "/angle_sweep.dat" : dir . "/angle_sweep.dat") using 1:(have_round3 ? $4 : NaN) \
         with lines lw 1.5 dt 5 lc rgb "#9467bd" title "round 3", \
     (have_round2 ? round2 . "/angle_sweep.dat" : dir . "/angle_sweep.dat") using 1:(have_round2 ? $4 : NaN) \
         with lines lw 1.5 dt 4 lc rgb "#ff7f0e" title "round 2", \
     (have_round1 ? round1 . "/angle_sweep.dat" : dir . "/angle_sweep.dat") using 1:(have_round1 ? $4 : NaN) \
         with lines lw 1.5 dt 3 lc rgb "#2ca02c" title "round 1", \
     (have_before ? before . "/angle_sweep.dat" : dir . "/angle_sweep.dat") using 1:(have_before ? $4 : NaN) \
         with lines lw 1.5 dt 2 lc rgb "#d62728" title "previous tables"

set output out . "/face_detection_roc.png"
set title "Hard photos, held out: operating points by the lowest confidence kept (50..100)"
set xlabel "false detections per image"
set ylabel "faces found"
set autoscale x
set xrange [0:*]
set xtics auto
set yrange [0:1]
set key bottom right
r1 = have_round1 ? round1 . "/roc.dat" : dir . "/roc.dat"
r2 = have_round2 ? round2 . "/roc.dat" : dir . "/roc.dat"
r3 = have_round3 ? round3 . "/roc.dat" : dir . "/roc.dat"
pv = have_before ? before . "/roc.dat" : dir . "/roc.dat"
plot dir . "/roc.dat" index 0 using 4:3 with linespoints pt 7 ps 0.5 lw 2 lc rgb "#1f77b4" title "now, upright, defaults", \
     dir . "/roc.dat" index 1 using 4:3 with linespoints pt 7 ps 0.5 lw 2 dt 3 lc rgb "#1f77b4" title "now, upright, min_face_ratio 0", \
     dir . "/roc.dat" index 2 using 4:3 with linespoints pt 5 ps 0.5 lw 2 lc rgb "#17becf" title "now, turned, defaults", \
     r3 index 0 using 4:(have_round3 ? $3 : NaN) with linespoints pt 7 ps 0.5 lw 1 lc rgb "#9467bd" title "round 3, upright, defaults", \
     r3 index 1 using 4:(have_round3 ? $3 : NaN) with linespoints pt 7 ps 0.5 lw 1 dt 3 lc rgb "#9467bd" title "round 3, upright, min_face_ratio 0", \
     r2 index 0 using 4:(have_round2 ? $3 : NaN) with linespoints pt 7 ps 0.5 lw 1 lc rgb "#ff7f0e" title "round 2, upright, defaults", \
     r2 index 1 using 4:(have_round2 ? $3 : NaN) with linespoints pt 7 ps 0.5 lw 1 dt 3 lc rgb "#ff7f0e" title "round 2, upright, min_face_ratio 0", \
     r1 index 0 using 4:(have_round1 ? $3 : NaN) with linespoints pt 7 ps 0.5 lw 1 lc rgb "#2ca02c" title "round 1, upright, defaults", \
     r1 index 1 using 4:(have_round1 ? $3 : NaN) with linespoints pt 7 ps 0.5 lw 1 dt 3 lc rgb "#2ca02c" title "round 1, upright, min_face_ratio 0", \
     pv index 0 using 4:(have_before ? $3 : NaN) with linespoints pt 7 ps 0.5 lw 1 lc rgb "#d62728" title "previous, upright, defaults", \
     pv index 1 using 4:(have_before ? $3 : NaN) with linespoints pt 7 ps 0.5 lw 1 dt 3 lc rgb "#d62728" title "previous, upright, min_face_ratio 0"
