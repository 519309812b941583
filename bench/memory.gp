# The service's memory against its mailbox size, from velkorn-bench's
# memory.dat. gnuplot -e "data='DIR/memory.dat'; out='DIR/memory.png'"
set terminal pngcairo size 800,500 noenhanced
set output out
set title "velkorn memory once started, by mailbox size, beside the floor's"
set xlabel "mailbox registers"
set ylabel "KiB"
set xtics (16, 256, 1024, 2048, 4096)
set xrange [0:4200]
set yrange [0:*]
set key top left
set grid
plot data using 1:2:3:4 with yerrorlines title "RSS", \
     data using 1:5:6:7 with yerrorlines title "PSS", \
     data using 1:8:9:10 with yerrorlines title "private (anonymous)", \
     data using 1:11:12:13 with yerrorlines title "floor: private (anonymous)"
