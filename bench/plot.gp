# The plot of bench/run.sh: gnuplot -e "folder='DIR'" bench/plot.gp
set terminal pngcairo size 2000,450 font ",10"
set output folder."/plot.png"
set multiplot layout 1,4
set logscale x
set grid
set key top left
set xlabel "keys in the store"
set ylabel "µs per lookup (CPU)"
set title "lookup: open + query default value + close"
plot folder."/lookup.dat" using 1:2 with linespoints title "ZepRtl", \
     "" using 1:3 with linespoints title "raw SQLite"
set ylabel "keys imported per second"
set title "import of 2,000 classes into the store"
plot folder."/lookup.dat" using 1:4 with linespoints title "zeprtl reg import", \
     "" using 1:5 with linespoints title "raw SQLite inserts"
set xlabel "keys in the script"
set ylabel "ms per walk (CPU)"
set logscale y
set title "registration walk"
plot folder."/walk.dat" using 1:2 with linespoints title "walk", \
     "" using 1:3 with linespoints title "its registry calls alone"
set xlabel "sub-keys of the key enumerated"
set ylabel "µs per RegEnumKeyExA (CPU)"
unset logscale y
set yrange [0:*]
set title "enumeration by index, in order"
plot folder."/enum.dat" using 1:2 with linespoints title "ZepRtl, one file", \
     "" using 1:3 with linespoints title "raw SQLite, one file", \
     "" using 1:4 with linespoints title "ZepRtl, merged HKCR", \
     "" using 1:5 with linespoints title "raw SQLite, two files"
unset multiplot
