#!/usr/bin/env bash
# Checks the packaged alert rules with promtool and runs their unit tests on a copy without
# annotations (the tests compare when and for what each alert fires, not its wording).
# Usage: alerts_test.sh RULES TESTS. Exit 77 (skipped) without promtool.
set -euo pipefail
rules=$1 tests=$2
command -v promtool >/dev/null || { echo "promtool is not installed (Debian package prometheus)"; exit 77; }
promtool check rules "$rules"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$rules" "$work/quorvane-alerts.yml" <<'PY'
import sys, yaml
doc = yaml.safe_load(open(sys.argv[1]))
for group in doc["groups"]:
    for rule in group["rules"]:
        rule.pop("annotations", None)
yaml.safe_dump(doc, open(sys.argv[2], "w"))
PY
cp "$tests" "$work/"
promtool test rules "$work/$(basename "$tests")"
