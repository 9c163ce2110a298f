#!/bin/sh
# Runs a test program with windows on an X server of its own (xvfb-run picks
# a free display), or on the display at hand when Xvfb is not installed.
if command -v xvfb-run >/dev/null; then
    exec xvfb-run -a -s '-screen 0 1280x1024x24' "$@"
fi
exec "$@"
