#!/bin/sh
# Stands in for the board vendor's reset script on machines without the board:
# says what it would do and succeeds.
echo "would reset the DRUV6 board (power-cycle its USB port)"
exit 0
