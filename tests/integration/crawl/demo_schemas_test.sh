#!/usr/bin/env bash
# The demo audit's JSON lines (a full crawl of the bundled shop, many vendors) checked against the
# published schemas with Debian's python3-jsonschema; then the same with --consent compare, whose
# consent report follows the site report.
#
#   demo_schemas_test.sh <orvane-audit> <source folder>
set -euo pipefail
runner=$1
source_dir=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# A fresh home: the run's settings and logs stay in the temporary folder.
mkdir "$tmp/home"
env -u APPDATA -u XDG_CONFIG_HOME HOME="$tmp/home" "$runner" --demo > "$tmp/demo.jsonl" 2> "$tmp/demo.err" || { tail -n 20 "$tmp/demo.err"; echo "FAIL: the demo audit failed"; exit 1; }
/usr/bin/python3 "$source_dir/tests/support/check_output_schemas.py" "$source_dir/docs/schema" \
    --require page-result,site-report "$tmp/demo.jsonl"
env -u APPDATA -u XDG_CONFIG_HOME HOME="$tmp/home" "$runner" --demo --consent compare > "$tmp/compare.jsonl" 2> "$tmp/compare.err" || { tail -n 20 "$tmp/compare.err"; echo "FAIL: the consent comparison of the demo failed"; exit 1; }
/usr/bin/python3 "$source_dir/tests/support/check_output_schemas.py" "$source_dir/docs/schema" \
    --require page-result,site-report,consent-report "$tmp/compare.jsonl"
