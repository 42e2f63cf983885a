# Error distributions of the small-face benchmark (tez-eval-ffd --small
# --plot DIR): per eye-distance bin, the share of faces whose error is at
# most x eye distances, the locator (thick) beside the box prior (light);
# with round1='DIR1' and round2='DIR2' (and round3='DIR3') also the locator's
# curves of the earlier tables (round 3 medium in mid shades, round 2 thin in
# the bins' colours, round 1 thin in darker shades).
# gnuplot -e "dir='DIR'; out='PNG'[; round1='DIR1'; round2='DIR2'[; round3='DIR3']]" small_faces.gp
set terminal png size 960,720
set output out
set multiplot layout 2,2
set xrange [0:0.5]
set yrange [0:100]
set grid
set key bottom right
set xlabel "error / eye distance"
set ylabel "faces within (%)"
set arrow from 0.10, graph 0 to 0.10, graph 1 nohead dt 3 lc rgb "gray50"
set arrow from 0.25, graph 0 to 0.25, graph 1 nohead dt 3 lc rgb "gray50"
bins = "10-14 14-20 20-30"
colors = "#1f77b4 #d62728 #2ca02c"
# The indexed png terminal draws every line solid: the box prior in light
# shades of the bins' colours, round 3 in mid ones, round 1 in dark ones.
light = "#9ecae9 #f4a6a6 #a6dba0"
mid = "#3f8fc4 #e8615f #62b85a"
dark = "#08306b #67000d #00441b"
do for [part in "eyes mouth"] {
  do for [boxes in "spread detector"] {
    set title sprintf("faces\\_5pt testing, %s, %s boxes", part, boxes eq "spread" ? "measured detector-spread" : "face detector")
    if (exists("round1") && exists("round2") && exists("round3")) {
      plot for [b=0:2] sprintf("%s/faces5pt_%s_%d_%s.dat", dir, boxes, b, part) w l lw 3 lc rgb word(colors, b+1) \
             title sprintf("%s px", word(bins, b+1)), \
           for [b=0:2] sprintf("%s/faces5pt_%s_%d_%s.dat", round3, boxes, b, part) w l lw 2 lc rgb word(mid, b+1) \
             title sprintf("%s px, round 3", word(bins, b+1)), \
           for [b=0:2] sprintf("%s/faces5pt_%s_%d_%s.dat", round2, boxes, b, part) w l lw 1 lc rgb word(colors, b+1) \
             title sprintf("%s px, round 2", word(bins, b+1)), \
           for [b=0:2] sprintf("%s/faces5pt_%s_%d_%s.dat", round1, boxes, b, part) w l lw 1 lc rgb word(dark, b+1) \
             title sprintf("%s px, round 1", word(bins, b+1)), \
           for [b=0:2] sprintf("%s/faces5pt_%s_%d_%s_prior.dat", dir, boxes, b, part) w l lw 1 lc rgb word(light, b+1) \
             title sprintf("%s px, box prior", word(bins, b+1))
    } else { if (exists("round1") && exists("round2")) {
      plot for [b=0:2] sprintf("%s/faces5pt_%s_%d_%s.dat", dir, boxes, b, part) w l lw 3 lc rgb word(colors, b+1) \
             title sprintf("%s px", word(bins, b+1)), \
           for [b=0:2] sprintf("%s/faces5pt_%s_%d_%s.dat", round2, boxes, b, part) w l lw 1 lc rgb word(colors, b+1) \
             title sprintf("%s px, round 2", word(bins, b+1)), \
           for [b=0:2] sprintf("%s/faces5pt_%s_%d_%s.dat", round1, boxes, b, part) w l lw 1 lc rgb word(dark, b+1) \
             title sprintf("%s px, round 1", word(bins, b+1)), \
           for [b=0:2] sprintf("%s/faces5pt_%s_%d_%s_prior.dat", dir, boxes, b, part) w l lw 1 lc rgb word(light, b+1) \
             title sprintf("%s px, box prior", word(bins, b+1))
    } else {
      plot for [b=0:2] sprintf("%s/faces5pt_%s_%d_%s.dat", dir, boxes, b, part) w l lw 2 lc rgb word(colors, b+1) \
             title sprintf("%s px", word(bins, b+1)), \
           for [b=0:2] sprintf("%s/faces5pt_%s_%d_%s_prior.dat", dir, boxes, b, part) w l lw 1 lc rgb word(light, b+1) \
             title sprintf("%s px, box prior", word(bins, b+1))
    } }
  }
}
unset multiplot
