#!/bin/sh
# The program of a window test's session as the driver starts it ($QUILLPOST_E2E_PROGRAM with the driver's
# arguments), run in a session of its own under a shell that writes its exit status to $QUILLPOST_E2E_STATUS when
# it ends: the driver kills the process it started when its session ends, and the status must outlive that.
setsid sh -c '"$0" "$@"; echo $? > "$QUILLPOST_E2E_STATUS.part"; mv "$QUILLPOST_E2E_STATUS.part" "$QUILLPOST_E2E_STATUS"' \
  "$QUILLPOST_E2E_PROGRAM" "$@" &
echo $! > "$QUILLPOST_E2E_STATUS.group"
wait $!
