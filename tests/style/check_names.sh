#!/bin/sh
# Proves the identifier-naming check: on the fixture it must fail, name
# every misnamed identifier and none of the well-named ones.
# Usage: check_names.sh CLANG_TIDY SOURCE_DIR
set -u
tidy=$1
cd "$2" || exit 2
out=$("$tidy" --quiet tests/style/misnamed_identifiers.cpp -- -std=c++20 2>&1)
status=$?
if [ "$status" -eq 0 ]; then
    echo "the naming check passed a file with misnamed identifiers"; exit 1
fi
fail=0
for name in maxItems menuRecord itemCount draw_main_screen Row DataDirty head; do
    echo "$out" | grep -q "invalid case style for [a-z ]* '$name'" ||
        { echo "not refused: $name"; fail=1; }
done
for name in MAX_GROUPS K_INSERT current_item ItemRecord group_base \
            DrawStatusLine LINES selected_index Pending count count_; do
    echo "$out" | grep -q "'$name'" && { echo "wrongly refused: $name"; fail=1; }
done
[ "$fail" -eq 0 ] || echo "$out"
exit $fail
