#!/bin/sh
# Stands in for the board vendor's script on machines without the board.
exit 0
