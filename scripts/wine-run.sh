#!/bin/sh
# Runs one Windows test program under Wine (the cross build's test emulator). A failure
# names Wine's exit status: a program that dies before it prints anything, and the
# buffered output it had, look alike otherwise.
wine=$1
shift
"$wine" "$@"
status=$?
if [ "$status" -ne 0 ]; then
    echo "wine-run: $(basename "$1") exited with status $status" >&2
fi
exit "$status"
