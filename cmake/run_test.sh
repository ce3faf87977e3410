#!/bin/sh
# Runs a test program on the Qt platform VQ_TEST_QT_PLATFORM names (offscreen when unset), so that
# the GUI tests can run again on a real display server (scripts/test: xcb inside Xvfb).
QT_QPA_PLATFORM="${VQ_TEST_QT_PLATFORM:-offscreen}"
export QT_QPA_PLATFORM
exec "$@"
