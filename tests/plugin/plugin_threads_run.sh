#!/bin/sh
# Runs the thread-sanitizer test program. The sanitizer's runtime refuses to start on kernels
# that randomise the address space more widely than it expects ("unexpected memory mapping");
# there it is run again with randomisation off for this one process.
# Further arguments go to the program (a test filter).
program=$1
shift
output=$("$program" "$@" 2>&1)
status=$?
printf '%s\n' "$output"
case $output in
  *"unexpected memory mapping"*)
    echo "retrying without address-space randomisation"
    exec setarch "$(uname -m)" -R "$program" "$@" ;;
esac
exit $status
