# Time against the number of processes for the three commands.
# gnuplot -e "data='latest.csv'; out='latest.png'; subtitle='...'" plot.gp
if (!exists("data")) data = "latest.csv"
if (!exists("out")) out = "latest.png"
if (!exists("subtitle")) subtitle = ""

if (strstrt(GPVAL_TERMINALS, "pngcairo") > 0) {
  set terminal pngcairo size 900,560 font "sans,11"
} else {
  set terminal png size 900,560
}
set output out
set datafile separator ","
set key top left box opaque
set grid
set title "LoginHelper with its parent running: median wall time per run, fork to exit (bars: quartiles)\n{/*0.8 ".subtitle."}"
set xlabel "processes in /proc"
set ylabel "milliseconds"
set xrange [0:*]
set yrange [0:*]
# Columns by name: processes, <command>_median_us, _q1_us, _q3_us.
plot data using "processes":(column("helper_median_us")/1000):(column("helper_q1_us")/1000):(column("helper_q3_us")/1000) \
       with yerrorlines lw 2 pt 7 title "LoginHelper", \
     data using "processes":(column("floor_median_us")/1000):(column("floor_q1_us")/1000):(column("floor_q3_us")/1000) \
       with yerrorlines lw 2 pt 5 title "floor: list /proc, read every exe link", \
     data using "processes":(column("pgrep_median_us")/1000):(column("pgrep_q1_us")/1000):(column("pgrep_q3_us")/1000) \
       with yerrorlines lw 2 pt 9 title "pgrep -x Varnello"
