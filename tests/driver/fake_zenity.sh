#!/bin/sh
# A stand-in for zenity in end-to-end runs: the file dialog prints $FAKE_ZENITY_ANSWER (nothing
# when it is empty) and exits with $FAKE_ZENITY_EXIT; any other dialog (an error box) just
# closes. Every call is logged to $FAKE_ZENITY_LOG, one line per call.
echo "$*" >> "${FAKE_ZENITY_LOG:-/dev/null}"
if [ "$1" = "--file-selection" ]; then
    [ -n "$FAKE_ZENITY_ANSWER" ] && printf '%s\n' "$FAKE_ZENITY_ANSWER"
    exit "${FAKE_ZENITY_EXIT:-0}"
fi
exit 0
