#!/usr/bin/env bash
# Proves the container recipe (Dockerfile beside this script) without a container engine: a fresh
# Debian bookworm root made with debootstrap from this machine's package source, the project's .deb
# installed into it with apt-get, and the demo audit run inside it through chroot, as the image's
# entry point would run it. Needs root, debootstrap and access to the package source; not part of CI.
#
#   packaging/container/check.sh [path to the .deb]     (default: build/orvane-crawler_*_amd64.deb)
set -euo pipefail
cd "$(dirname "$0")/../.."

fail() { echo "FAIL: $*" >&2; exit 1; }
[ "$(id -u)" = 0 ] || fail "run as root (debootstrap and chroot need it)"
command -v debootstrap >/dev/null || fail "debootstrap is missing (apt-get install debootstrap)"

deb=${1:-}
if [ -z "$deb" ]; then
    deb=$(ls build/orvane-crawler_*_amd64.deb 2>/dev/null | tail -n 1 || true)
fi
[ -n "$deb" ] && [ -f "$deb" ] || fail "no .deb given or found (cmake --build build --target package)"
deb=$(realpath "$deb")

# The first Debian source of this machine that carries a suite's main component.
source_of() {
    local suite=$1
    {
        awk -v suite="$suite" '$1 == "deb" && $3 == suite { print $2 }' /etc/apt/sources.list 2>/dev/null || true
        for file in /etc/apt/sources.list.d/*.sources; do
            [ -f "$file" ] || continue
            awk -v suite="$suite" 'BEGIN { RS = ""; FS = "\n" }
                 /Components:[^\n]*main/ {
                     uri = ""; found = 0
                     for (i = 1; i <= NF; i++) {
                         if ($i ~ /^URIs:/) { split($i, f, " "); uri = f[2] }
                         if ($i ~ /^Suites:/) { n = split($i, f, " "); for (j = 2; j <= n; j++) if (f[j] == suite) found = 1 }
                     }
                     if (found && uri != "") print uri
                 }' "$file"
        done
    } | head -n 1
}
mirror=$(source_of bookworm)
[ -n "$mirror" ] || fail "no bookworm package source found in /etc/apt"
security=$(source_of bookworm-security)
security=${security:-http://deb.debian.org/debian-security}

root=$(mktemp -d /tmp/orvane-container-check.XXXXXX)
mounted=()
cleanup() {
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" 2>/dev/null || true; done
    rm -rf "$root"
}
trap cleanup EXIT

step_started=$SECONDS
step() {
    [ -z "${step_name:-}" ] || echo "   $((SECONDS - step_started)) s"
    step_name=$*
    step_started=$SECONDS
    [ -z "$step_name" ] || echo "== $step_name"
}
started=$SECONDS

# FROM debian:bookworm-slim: the slim image is a minimal base system.
step "debootstrap --variant=minbase bookworm from $mirror"
debootstrap --variant=minbase bookworm "$root" "$mirror" > "$root.debootstrap.log" 2>&1 \
    || { tail -n 20 "$root.debootstrap.log" >&2; fail "debootstrap failed (log: $root.debootstrap.log)"; }
rm -f "$root.debootstrap.log"
# The slim image's package sources: the release with its updates and the security archive, so the
# root installs the same versions (Chromium above all) that the image would.
rm -f "$root/etc/apt/sources.list"
cat > "$root/etc/apt/sources.list.d/debian.sources" <<SOURCES
Types: deb
URIs: $mirror
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: $security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
for fs in proc sys dev dev/pts; do
    mount --bind "/$fs" "$root/$fs"
    mounted+=("$root/$fs")
done
cp /etc/resolv.conf "$root/etc/resolv.conf"

# COPY and RUN apt-get install, exactly as written in the Dockerfile.
step "apt-get install $(basename "$deb")"
cp "$deb" "$root/tmp/"
chroot "$root" /bin/sh -c 'apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends /tmp/orvane-crawler_*_amd64.deb && rm -rf /var/lib/apt/lists/* /tmp/orvane-crawler_*_amd64.deb' \
    > "$root/install.log" 2>&1 || { tail -n 30 "$root/install.log" >&2; fail "the package did not install"; }
chroot "$root" dpkg-query -W -f '   ${Package} ${Version}\n' orvane-crawler chromium

# ENV, WORKDIR, ENTRYPOINT and CMD: orvane-audit --demo in /work, with an otherwise empty environment.
step "orvane-audit --demo as the entry point"
mkdir -p "$root/work"
set +e
chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
    QT_QPA_PLATFORM=offscreen /bin/sh -c 'cd /work && exec orvane-audit --demo' > "$root/demo.jsonl" 2> "$root/demo.err"
status=$?
set -e
cat "$root/demo.err" | tail -n 15
[ "$status" = 0 ] || fail "the demo audit exited with $status"
pages=$(grep -c '"url"' "$root/demo.jsonl" || true)
[ "$pages" -gt 1 ] || fail "the demo audit printed $pages page results"
step ""
echo "OK: the demo audit ran in a fresh bookworm root: $pages JSON lines, $((SECONDS - started)) s in all"
