# Steps that several scripts share; sourced, not run.

# Prints the port of the API server address that the build in BUILD_DIR compiled in
# (ORVIK_API_BASE_URL in its CMake cache): the page talks to that address only.
build_api_port() {
    local build=$1 base port
    base="$(sed -n 's/^ORVIK_API_BASE_URL:STRING=//p' "$build/CMakeCache.txt")"
    port="${base##*:}"
    port="${port%%/*}"
    if [[ ! $port =~ ^[0-9]+$ ]]; then
        echo "${0##*/}: no port in the build's API address '$base'" >&2
        return 1
    fi
    echo "$port"
}

# Points HOME and the XDG folders at FOLDER, with a private runtime folder: WebKit, Mesa, GTK and
# the keyring write there, never into the user's own home.
export_throwaway_home() {
    local home=$1
    mkdir -p "$home/run" && chmod 700 "$home/run"
    export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" XDG_CONFIG_HOME="$home/config"
    export XDG_RUNTIME_DIR="$home/run" NO_AT_BRIDGE=1
}

# Runs COMMAND in a network of its own where the system allows one, so that the build's fixed API
# port meets no other run on this machine. With --own-processes, also with processes of its own, so
# that process checks and the launcher's process scan meet no program of another run; bash stays as
# the first process there and reaps the programs whose parents ended.
in_own_network() {
    local own_processes=false
    if [[ ${1:-} == --own-processes ]]; then
        own_processes=true
        shift
    fi
    if $own_processes && unshare --net --pid --fork --mount-proc true 2>/dev/null; then
        unshare --net --pid --fork --mount-proc -- \
            bash -c 'ip link set lo up && { "$@" & wait $!; }' own-network "$@"
    elif unshare --net true 2>/dev/null; then
        unshare --net -- bash -c 'ip link set lo up && exec "$@"' own-network "$@"
    else
        "$@"
    fi
}
