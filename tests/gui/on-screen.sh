#!/bin/sh
# Runs a desktop test on the screen CTest allotted to it:
#   tests/gui/on-screen.sh CMD [ARGS...]
# With resource allocation on (ctest --resource-spec-file, as
# tests/gui/with-display.sh passes), the test's first resource group names
# one "screen" by its display number, and DISPLAY is set to it; the test
# has that screen to itself. Without allocation DISPLAY stays as it is.
if [ -n "${CTEST_RESOURCE_GROUP_COUNT:-}" ]; then
    allotted=${CTEST_RESOURCE_GROUP_0_SCREEN:-}
    number=${allotted#id:}
    number=${number%%,*}
    case $number in
    '' | *[!0-9]*)
        echo "on-screen.sh: no screen allotted (CTEST_RESOURCE_GROUP_0_SCREEN='$allotted')" >&2
        exit 2
        ;;
    esac
    DISPLAY=":$number"
    export DISPLAY
fi
exec "$@"
