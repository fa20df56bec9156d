#!/bin/sh
# Stands in for the board vendor's flashing script on machines without the
# board: says what it would flash and succeeds. Argument: the firmware file.
if [ $# -ne 1 ] || [ ! -f "$1" ]; then
  echo "usage: upload-script_4.sh FIRMWARE_FILE" >&2
  exit 2
fi
echo "would flash $1 ($(wc -c < "$1") bytes) onto the DRUV6 board"
exit 0
