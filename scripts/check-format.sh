#!/usr/bin/env bash
# Fails on any C++ or Python file that its formatter would change: one style for the whole tree.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z '*.cc' '*.h' | xargs -0 clang-format-14 --dry-run --Werror
black --check --quiet . tools/decode-log
echo "formatting: clean"
