#!/usr/bin/env bash
# Runs the built plug-in in real hosts for a few seconds against a private
# JACK server on the dummy backend:
#   host_smoke.sh jalv <folder holding the .lv2 bundle> <plug-in URI>
#   host_smoke.sh standalone <stand-alone program>
# Fails when the host cannot start the plug-in, when it registers no JACK
# ports, exits with an error or prints an error.
set -euo pipefail

mode="${1:?usage: host_smoke.sh jalv|standalone ...}"
shift

work="$(mktemp -d)"
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do
        kill -- "-$pid" 2>/dev/null || kill "$pid" 2>/dev/null || true
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

# The hosts and the plug-in see a home of their own.
export HOME="$work/home"
export XDG_CONFIG_HOME="$HOME/.config"
mkdir -p "$XDG_CONFIG_HOME"
export JACK_NO_AUDIO_RESERVATION=1

# JACK keeps a small registry of server names (eight per user) and frees the
# entry of a server that died only when a server of the same name starts
# again. So the runs share a few names, each held through a lock while a run
# uses it: a concurrent run takes another, a later run reuses it. A name under
# which the server does not come up is given back (its jackd stopped first)
# and the next free one is tried: JACK refuses a name its registry keeps for a
# server that was killed while that pid now belongs to a live process, and a
# server this run did not start may answer under a name.
server=""
attempts=""
for slot in 0 1 2 3 4 5; do
    exec {lockfd}>"${TMPDIR:-/tmp}/tidemark-host-test-jack-$slot.lock"
    if flock -n "$lockfd"; then
        name="tdtest$slot"
        if [ "$(jack_wait -s "$name" -c 2>/dev/null)" = running ]; then
            attempts+="$name: a server this run did not start answers under this name"$'\n'
        else
            jackd -n "$name" -r -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
            jackd=$!
            pids+=($jackd)
            if jack_wait -s "$name" -w -t 10 >/dev/null 2>&1; then
                server="$name"
                break
            fi
            kill "$jackd" 2>/dev/null || true
            wait "$jackd" 2>/dev/null || true
            unset 'pids[-1]'
            attempts+="$name: jackd did not come up:"$'\n'"$(cat "$work/jackd.log")"$'\n'
        fi
    fi
    exec {lockfd}>&-
done
if [ -z "$server" ]; then
    echo "no JACK server came up under a free name; names tried:" >&2
    echo -n "$attempts" >&2
    exit 1
fi
export JACK_DEFAULT_SERVER="$server"

# Waits (bounded, generously: a loaded machine may take long to load the
# plug-in) until a JACK client other than the server's own has ports, or, given
# a pattern, until a port matching it exists.
wait_for_client_ports() {
    local pattern="${1:-:}" i
    for i in $(seq 1 600); do
        if jack_lsp -s "$server" 2>/dev/null | grep -v '^system:' | grep -q -- "$pattern"; then
            return 0
        fi
        sleep 0.1
    done
    return 1
}

check_log() {
    local log="$1"
    # Xvfb runs without a window manager: JUCE's window code then asks for
    # a few of the manager's properties that do not exist (BadAtom).
    if grep -i -E 'error|failed|cannot|assert' "$log" | grep -v -i 'no error' | grep -v 'BadAtom' >&2; then
        echo "the host reported errors (above); full output:" >&2
        cat "$log" >&2
        return 1
    fi
}

case "$mode" in
jalv)
    bundles="$(realpath "${1:?folder of the LV2 bundle}")"
    uri="${2:?plug-in URI}"
    export LV2_PATH="$bundles"
    # jalv runs until its standard input ends: keep it open through a pipe
    # until its ports have been seen and it has run for three seconds more.
    mkfifo "$work/jalv.in"
    jalv -n tidemark "$uri" <"$work/jalv.in" >"$work/host.log" 2>&1 &
    host=$!
    pids+=($host)
    exec {jalv_in}>"$work/jalv.in"
    if ! wait_for_client_ports '^tidemark:.*out_2'; then
        echo "jalv registered no JACK ports" >&2
        cat "$work/host.log" >&2
        exit 1
    fi
    ports="$(jack_lsp -s "$server" 2>/dev/null | grep '^tidemark:' || true)"
    sleep 3
    exec {jalv_in}>&-
    status=0
    wait "$host" || status=$?
    if [ $status -ne 0 ]; then
        echo "jalv exited with status $status" >&2
        cat "$work/host.log" >&2
        exit 1
    fi
    check_log "$work/host.log"
    for port in in_1 in_2 out_1 out_2; do
        if ! grep -q "$port" <<<"$ports"; then
            echo "the plug-in has no audio port $port; ports: $ports" >&2
            exit 1
        fi
    done
    ;;
standalone)
    program="$(realpath "${1:?stand-alone program}")"
    # The stand-alone keeps its device choice in ~/.config/<name>.settings:
    # point it at the JACK server.
    cat >"$XDG_CONFIG_HOME/TidemarkPlugin.settings" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"
                 audioDeviceRate="48000.0" audioDeviceBufferSize="256"/>
  </VALUE>
</PROPERTIES>
XML
    # In a session of its own, so that Xvfb and the program end together.
    setsid xvfb-run -a -s "-screen 0 1280x800x24" "$program" >"$work/host.log" 2>&1 &
    host=$!
    pids+=($host)
    if ! wait_for_client_ports; then
        echo "the stand-alone program registered no JACK ports" >&2
        cat "$work/host.log" >&2
        exit 1
    fi
    # Let it run, then check that it is still alive and quit it.
    sleep 3
    if ! kill -0 "$host" 2>/dev/null; then
        echo "the stand-alone program ended on its own" >&2
        cat "$work/host.log" >&2
        exit 1
    fi
    check_log "$work/host.log"
    ports="$(jack_lsp -s "$server" 2>/dev/null | grep -v '^system:' || true)"
    # The patchbay shows the program as "Tidemark", not as the framework.
    if grep -v -q '^Tidemark:' <<<"$ports"; then
        echo "the stand-alone program's JACK client is not called Tidemark; ports: $ports" >&2
        exit 1
    fi
    ;;
*)
    echo "unknown mode $mode" >&2
    exit 2
    ;;
esac
echo "host $mode ran the plug-in without error; its JACK ports:" $ports
