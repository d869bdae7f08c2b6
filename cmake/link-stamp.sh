#!/bin/sh
# Runs a link so that the image's time stamp is $SOURCE_DATE_EPOCH, or 0 when the build does
# not set it: the same sources then give the same bytes on every build server.
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-0}
export SOURCE_DATE_EPOCH
exec "$@"
