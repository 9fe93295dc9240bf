#!/usr/bin/env bash
# The manual pages pass mandoc's lint and groff's warnings without a message.
# Usage: man_pages_test.sh PAGE...
set -uo pipefail
failures=0
for page in "$@"; do
    for check in "mandoc -T lint" "groff -man -ww -z"; do
        messages=$($check "$page" 2>&1)
        if [ -n "$messages" ]; then
            echo "FAIL: $check $page:"
            echo "$messages"
            failures=$((failures + 1))
        fi
    done
done
[ "$failures" -eq 0 ] || exit 1
echo "all checks passed: $# manual pages"
