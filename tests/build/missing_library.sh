#!/bin/sh
# Configuring without a library's development package stops at once with a
# message naming the package, rather than leaving the link to fail or the
# tests to vanish: for each "pkg-config module / Debian package" pair, the
# tree is configured with pkg-config seeing every module but that one.
# Usage: missing_library.sh CMAKE SOURCE_DIR WORK_DIR
set -u
cmake=$1 source=$2 work=$3
rm -rf "$work" && mkdir -p "$work/pc" || exit 2
for dir in $(pkg-config --variable pc_path pkg-config | tr : ' '); do
    [ -d "$dir" ] && cp "$dir"/*.pc "$work/pc/" 2>/dev/null
done
failed=0
for pair in libargon2:libargon2-dev vterm:libvterm-dev gmp:libgmp-dev; do
    module=${pair%%:*} package=${pair#*:}
    rm -rf "$work/pc-$module" "$work/build"
    cp -r "$work/pc" "$work/pc-$module" && rm -f "$work/pc-$module/$module.pc"
    if PKG_CONFIG_LIBDIR="$work/pc-$module" PKG_CONFIG_PATH= \
        "$cmake" -S "$source" -B "$work/build" -DCMAKE_BUILD_TYPE=Debug \
        >"$work/$module.log" 2>&1; then
        echo "without $module.pc, configuring went ahead"
        failed=1
    elif ! tr '\n' ' ' <"$work/$module.log" | tr -s ' ' |
        grep -q "finds no $module: install the package $package"; then
        echo "without $module.pc, configuring failed without naming $package:"
        cat "$work/$module.log"
        failed=1
    fi
done
rm -rf "$work"
exit $failed
