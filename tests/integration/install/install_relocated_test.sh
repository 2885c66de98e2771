#!/usr/bin/env bash
# Installs the build into a temporary prefix, moves the prefix elsewhere and runs the installed
# programs from an empty folder, with APPDATA unset and the source and build folders hidden behind
# empty mounts, so anything read from them would be missed.
#
#   install_relocated_test.sh <source folder> <build folder> <gui built: 1|0>
set -euo pipefail
source_dir=$(realpath "$1")
build_dir=$(realpath "$2")
with_gui=$3

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build_dir" --prefix "$tmp/stage" > "$tmp/install.log"
mv "$tmp/stage" "$tmp/moved"
prefix=$tmp/moved
for file in bin/orvane-audit share/orvane-crawler/src/core/crawl/page_auditor.js \
            share/orvane-crawler/tools/orvane_audit/demo_site/index.html; do
    [ -e "$prefix/$file" ] || fail "the install lacks $file"
done
if [ "$with_gui" = 1 ]; then
    for file in bin/orvane-crawler share/orvane-crawler/src/ui/styles.qss \
                share/orvane-crawler/src/resources/icons/app.ico \
                share/applications/orvane-crawler.desktop share/icons/hicolor/scalable/apps/orvane-crawler.svg; do
        [ -e "$prefix/$file" ] || fail "the install lacks $file"
    done
fi

mkdir "$tmp/work" "$tmp/home"
# Runs a command in the empty work folder with a fresh home, no APPDATA and no XDG config folder,
# with the source and build folders hidden where this user may mount (root, as in CI).
hidden() {
    local run=(env -u APPDATA -u XDG_CONFIG_HOME HOME="$tmp/home" "$@")
    if [ "$(id -u)" = 0 ] && unshare --mount --propagation private true 2>/dev/null; then
        (cd "$tmp/work" && unshare --mount --propagation private bash -c \
            'mount -t tmpfs none "$2" && mount -t tmpfs none "$1" && shift 2 && exec "$@"' \
            hide "$source_dir" "$build_dir" "${run[@]}") # the build folder first: it may lie inside the source folder
    else
        echo "note: not root, the source and build folders stay visible" >&2
        (cd "$tmp/work" && "${run[@]}")
    fi
}

# The demo audit: six page results, then the site report.
hidden "$prefix/bin/orvane-audit" --demo > "$tmp/demo.jsonl" 2> "$tmp/demo.err" ||
    { cat "$tmp/demo.err" >&2; fail "the installed demo audit failed"; }
pages=$(grep -c '"url"' "$tmp/demo.jsonl" || true)
[ "$pages" -ge 6 ] || { cat "$tmp/demo.err" >&2; fail "the demo audit printed $pages page results"; }
tail -n 1 "$tmp/demo.jsonl" | grep -q '"pillar_summary"' || fail "no site report after the pages"
grep -q 'GTM-DEMO123' "$tmp/demo.jsonl" || fail "the page auditor found no container (script not loaded?)"

# The desktop program starts offscreen and is still up after some seconds, with its stylesheet.
if [ "$with_gui" = 1 ]; then
    status=0
    QT_QPA_PLATFORM=offscreen QTWEBENGINE_DISABLE_SANDBOX=1 \
        hidden timeout -s TERM 12 "$prefix/bin/orvane-crawler" > "$tmp/gui.out" 2>&1 || status=$?
    [ "$status" = 124 ] || { cat "$tmp/gui.out" >&2; fail "orvane-crawler ended early with status $status"; }
    if grep -q 'styles.qss' "$tmp/gui.out"; then cat "$tmp/gui.out" >&2; fail "the stylesheet was not found"; fi
fi

# Settings and logs went to the user's configuration folder, nothing to the working directory.
[ -d "$tmp/home/.config/OrvaneCrawler/logs" ] || fail "no settings folder in ~/.config/OrvaneCrawler"
[ -z "$(ls -A "$tmp/work")" ] || { ls -la "$tmp/work" >&2; fail "files were written to the working directory"; }
echo "installed programs ran from $prefix"
