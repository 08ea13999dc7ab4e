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

# Tries the condition up to ten times for each of the given seconds, 0.1 s
# apart. A condition that itself takes longer than that (one that starts a
# client, as under the sanitizers) is given as long again before the next
# try, so a wait costs at most half the processor time of the machine's
# slowest checks; a slow try never shortens the wait.
wait_for() { # seconds, condition...
    local limit=$(($1 * 10))
    shift
    local i start took
    for ((i = 0; i < limit; i++)); do
        start=${EPOCHREALTIME/./}
        "$@" && return 0
        took=$(( ${EPOCHREALTIME/./} - start ))
        if ((took > 100000)); then
            sleep "$((took / 1000000)).$(printf '%06d' $((took % 1000000)))"
        else
            sleep 0.1
        fi
    done
    return 1
}

not() {
    ! "$@"
}
