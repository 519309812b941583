# velkorn-simctl reaches the board's host side without --dir.
export VELKORN_SIM_DIR=/run/velkorn-board
