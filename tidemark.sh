#!/usr/bin/env bash
# Tidemark's one entry point: run, test, bench, fuzz.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
BUILD="${TD_BUILD_DIR:-$ROOT/build}"
JOBS="${TD_JOBS:-$(nproc)}"

# Debian packages the build, the tests and the tools need.
PACKAGES=(
    cmake ninja-build pkg-config g++ clang libclang-rt-14-dev ccache
    juce-modules-source
    libflac-dev libvorbis-dev libogg-dev zlib1g-dev libpng-dev libjpeg-dev libcurl4-openssl-dev
    libasound2-dev libjack-jackd2-dev libfreetype-dev libfontconfig1-dev
    libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libxcomposite-dev libgtk-3-dev
    libsqlite3-dev libmp3lame-dev libboost-dev uuid-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    libcpp-httplib-dev nlohmann-json3-dev libssl-dev openssl
    python3 sox libxml2-utils
    xvfb xauth fonts-font-awesome
    jalv jackd2 lilv-utils ardour
    xdotool x11-apps imagemagick
    gdb
)
BENCH_PACKAGES=(lame libsoxr-dev libsamplerate0-dev)

log() { printf '== %s\n' "$*" >&2; }

ensure_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    log "installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

setup_ccache() {
    export CCACHE_BASEDIR="$ROOT"
    export CCACHE_NOHASHDIR=1
    export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-include_file_mtime,include_file_ctime,time_macros,pch_defines}"
    export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-8G}"
}

# configure <dir> <cmake args...>
configure() {
    local dir="$1"; shift
    cmake -S "$ROOT" -B "$dir" -G Ninja "$@" >/dev/null
}

build() {
    local dir="$1"; shift
    cmake --build "$dir" --parallel "$JOBS" "$@"
}

configure_test() {
    configure "$BUILD/test" \
        -DCMAKE_BUILD_TYPE=Debug \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DCMAKE_C_FLAGS_DEBUG="-O1 -g" \
        -DTD_SANITIZERS="address;undefined" \
        -DTD_BUILD_TESTS=ON -DTD_BUILD_FUZZERS=ON -DTD_BUILD_BENCHMARKS=OFF -DTD_BUILD_PLUGIN=ON \
        -DTD_PLUGIN_RELEASE_DIR="$BUILD/release"
}

configure_tsan() {
    configure "$BUILD/tsan" \
        -DCMAKE_BUILD_TYPE=Debug \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DCMAKE_C_FLAGS_DEBUG="-O1 -g" \
        -DTD_SANITIZERS="thread" \
        -DTD_BUILD_TESTS=ON -DTD_THREADS_TESTS_ONLY=ON -DTD_BUILD_FUZZERS=OFF \
        -DTD_BUILD_PLUGIN=OFF -DTD_BUILD_TOOLS=OFF
}

configure_release() {
    configure "$BUILD/release" -DCMAKE_BUILD_TYPE=Release -DTD_BUILD_TESTS=OFF "$@"
}

# The plug-in bundles of the release build, which the plug-in tests run in
# real hosts (an instrumented library cannot make the LV2 bundle or be loaded
# by jalv).
build_release_plugin() {
    configure_release
    build "$BUILD/release" --target TidemarkPlugin_LV2 TidemarkPlugin_VST3 TidemarkPlugin_Standalone
}

run_ctest() {
    local dir="$1"; shift
    (cd "$dir" && ctest --output-on-failure --parallel "$JOBS" "$@")
}

cmd_test() {
    local asan=1 tsan=1 ctest_args=()
    while [ $# -gt 0 ]; do
        case "$1" in
            --tsan) asan=0 ;;
            --no-tsan) tsan=0 ;;
            *) ctest_args+=("$1") ;;
        esac
        shift
    done
    ensure_packages "${PACKAGES[@]}"
    setup_ccache
    local status=0
    if [ $asan -eq 1 ]; then
        log "test build (AddressSanitizer + UndefinedBehaviorSanitizer)"
        configure_test
        build "$BUILD/test"
        log "plug-in bundles for the host tests (release build)"
        build_release_plugin
        run_ctest "$BUILD/test" "${ctest_args[@]}" || status=1
    fi
    if [ $tsan -eq 1 ]; then
        log "threaded tests (ThreadSanitizer)"
        configure_tsan
        build "$BUILD/tsan" --target td_threads_tests
        if (cd "$BUILD/tsan" && ctest -N -L threads | grep -q 'Total Tests: [1-9]'); then
            TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$ROOT/Tests/tsan.supp" \
                run_ctest "$BUILD/tsan" -L threads || status=1
        else
            log "no threaded tests"
        fi
    fi
    return $status
}

# start_cloud_service: starts the reference web service on 127.0.0.1 (data in
# $TD_CLOUD_DATA, port $TD_CLOUD_PORT or a free one) and points the product's
# "CloudServerURL" setting at it. Sets CLOUD_PID and CLOUD_URL.
start_cloud_service() {
    local svc="$BUILD/release/Tools/cloudsvc/cloudsvc"
    [ -x "$svc" ] || { log "cloudsvc was not built"; return 1; }
    local data="${TD_CLOUD_DATA:-${XDG_DATA_HOME:-$HOME/.local/share}/tidemark-cloudsvc}"
    mkdir -p "$data"
    local out="$data/cloudsvc.out"
    : > "$out"
    "$svc" --data "$data" --port "${TD_CLOUD_PORT:-0}" >"$out" 2>"$data/cloudsvc.err" &
    CLOUD_PID=$!
    local i line=""
    for i in $(seq 1 100); do
        line="$(head -n 1 "$out")"
        [ -n "$line" ] && break
        kill -0 "$CLOUD_PID" 2>/dev/null || break
        sleep 0.1
    done
    CLOUD_URL="${line#cloudsvc listening on }"
    if [ -z "$line" ] || [ "$CLOUD_URL" = "$line" ]; then
        log "cloudsvc did not start (see $data/cloudsvc.err)"
        kill "$CLOUD_PID" 2>/dev/null || true
        return 1
    fi
    local settings="${XDG_CONFIG_HOME:-$HOME/.config}/Tidemark/Tidemark.settings"
    python3 - "$settings" "$CLOUD_URL" <<'PY'
import os, sys, xml.etree.ElementTree as ET
path, url = sys.argv[1], sys.argv[2]
os.makedirs(os.path.dirname(path), mode=0o700, exist_ok=True)
root = ET.parse(path).getroot() if os.path.exists(path) else ET.Element("PROPERTIES")
for v in root.findall("VALUE"):
    if v.get("name") == "CloudServerURL":
        root.remove(v)
ET.SubElement(root, "VALUE", {"name": "CloudServerURL", "val": url})
tmp = path + ".tmp"
fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
with os.fdopen(fd, "wb") as f:
    f.write(b'<?xml version="1.0" encoding="UTF-8"?>\n')
    f.write(ET.tostring(root, encoding="utf-8"))
os.replace(tmp, path)
PY
    log "cloud service at $CLOUD_URL (data in $data); \"CloudServerURL\" now points at it"
}

cmd_run() {
    local cloud=0 arg
    [ "${TD_CLOUD:-0}" = 1 ] && cloud=1
    for arg in "$@"; do
        case "$arg" in
            --cloud) cloud=1 ;;
            *) log "unknown option: $arg"; usage; exit 2 ;;
        esac
    done
    ensure_packages "${PACKAGES[@]}"
    setup_ccache
    log "release build"
    configure_release
    build "$BUILD/release"
    log "built:"
    find "$BUILD/release" -maxdepth 6 \( -name '*.vst3' -o -name '*.lv2' -o -name 'pennoc' -o -name 'gaddry' \
        -o -name 'cloudsvc' -o \( -path '*Standalone*' -type f -perm -u+x \) \) -not -path '*/CMakeFiles/*' \
        -type f -print | sort
    local app
    app="$(find "$BUILD/release" -path '*Standalone/TidemarkPlugin' -type f -perm -u+x | head -n 1)"
    local launch=0
    [ -n "$app" ] && [ -n "${DISPLAY:-}" ] && [ "${TD_NO_LAUNCH:-0}" != 1 ] && launch=1
    if [ $cloud -eq 1 ]; then
        start_cloud_service || exit 1
        trap 'kill "$CLOUD_PID" 2>/dev/null; wait "$CLOUD_PID" 2>/dev/null' EXIT
        if [ $launch -eq 1 ]; then
            log "starting $app"
            "$app" || true
        else
            log "no display: the stand-alone build is at ${app:-(not built)}"
            log "the cloud service runs until Ctrl-C"
            wait "$CLOUD_PID" || true
        fi
        return 0
    fi
    if [ $launch -eq 1 ]; then
        log "starting $app"
        exec "$app"
    fi
    log "no display: the stand-alone build is at ${app:-(not built)}"
}

cmd_bench() {
    ensure_packages "${PACKAGES[@]}" "${BENCH_PACKAGES[@]}"
    setup_ccache
    configure_release -DTD_BUILD_BENCHMARKS=ON
    build "$BUILD/release"
    # A benchmark that skips a row with an error still exits 0: its rows are
    # read for the error too, and any such row fails the run.
    local bench status=0 output failed=()
    output="$(mktemp)"
    for bench in "$BUILD"/release/Benchmarks/bench_*; do
        [ -x "$bench" ] || continue
        log "$(basename "$bench")"
        if ! "$bench" "$@" 2>&1 | tee "$output"; then
            failed+=("$(basename "$bench") (exit status)")
        elif grep -qE 'ERROR OCCURRED|"error_occurred": *true' "$output"; then
            failed+=("$(basename "$bench") ($(grep -cE 'ERROR OCCURRED|"error_occurred": *true' "$output") rows with errors)")
        fi
    done
    rm -f "$output"
    if [ ${#failed[@]} -gt 0 ]; then
        log "benchmarks that failed: ${failed[*]}"
        status=1
    fi
    return $status
}

cmd_fuzz() {
    local name="${1:?usage: tidemark.sh fuzz NAME SECONDS}"
    local seconds="${2:?usage: tidemark.sh fuzz NAME SECONDS}"
    ensure_packages "${PACKAGES[@]}"
    setup_ccache
    configure_test
    build "$BUILD/test" --target "$name"
    local exe
    exe="$BUILD/test/Fuzz/$name"
    [ -x "$exe" ] || { log "no fuzzer named $name"; exit 2; }
    local corpus="$BUILD/test/Fuzz/${name}_corpus"
    mkdir -p "$corpus"
    LSAN_OPTIONS="suppressions=$ROOT/Tests/lsan.supp" \
        "$exe" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=4096 "$corpus" "$ROOT/Fuzz/corpus/$name"
}

usage() {
    cat <<USAGE
usage: ./tidemark.sh run [--cloud]       build the release and start the product
                                       (--cloud or TD_CLOUD=1: with the reference
                                       cloud service on 127.0.0.1)
       ./tidemark.sh test [--tsan|--no-tsan] [ctest args]
                                       build and run the tests (sanitizers on);
                                       the soak (-L soak) reads TD_SOAK_SEED=<n>
                                       (replay one seed), TD_SOAK_STEPS=<n> (steps
                                       per run, default 40; 2000 for a long run),
                                       TD_SOAK_DEVICES=2|3 and TD_SOAK_KEEP=1 (keep
                                       a failed run's device folders), TD_SOAK_LOG=1
                                       (print the steps of a run that passed)
       ./tidemark.sh bench [args]       build the release and run the benchmarks
       ./tidemark.sh fuzz NAME SECONDS  run one fuzzer for a while
USAGE
}

case "${1:-}" in
    run) shift; cmd_run "$@" ;;
    test) shift; cmd_test "$@" ;;
    bench) shift; cmd_bench "$@" ;;
    fuzz) shift; cmd_fuzz "$@" ;;
    *) usage; exit 2 ;;
esac
