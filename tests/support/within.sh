# Shell helpers for the tests that drive whole programs; sourced, not run.

# waits up to $1 seconds for the command after it to succeed
within() {
    local deadline=$((SECONDS + $1)); shift
    until "$@"; do
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.2
    done
}
