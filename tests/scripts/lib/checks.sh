# Named checks for the script tests: each prints "ok: <what>" or
# "FAIL: <what>" and a failure sets fail=1, so a script runs every check and
# exits with the verdict.
fail=0

check() { # description, condition...
    local what=$1
    shift
    if "$@"; then
        echo "ok: $what"
    else
        echo "FAIL: $what"
        fail=1
    fi
}

# Tries the condition every 0.1 s for up to the given seconds.
wait_for() { # seconds, condition...
    local limit=$(($1 * 10))
    shift
    local i
    for ((i = 0; i < limit; i++)); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

not() {
    ! "$@"
}
