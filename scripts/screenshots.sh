#!/usr/bin/env bash
# Writes the product's screenshots into build/screenshots/: the dialogs, the shell (menus, settings
# pages, About, update prompt), the main window after a crawl of the demo shop, the Consent tab after
# a consent comparison of the consent-platforms fixture, every result tab after the fixture crawl,
# the workspace panel signed in, the site validation and sync success dialogs, and the PDF report
# (alone and with a consent comparison) with its pages as images.
# Headless (offscreen Qt); the crawls run in real Chromium on loopback.
#
#   scripts/screenshots.sh [build folder]
set -euo pipefail

cd "$(dirname "$0")/.."
build_dir=${1:-build}
scripts/test.sh "$build_dir" -R '^(RenderTest|RenderTabs|ShellRender)\.|^MainWindowCrawlTest\.FullCrawl|^MainWindowConsentTest\.ComparisonFromTheToolbar|^gui_workspace_test$'
echo "Screenshots: $build_dir/screenshots/"
