#!/usr/bin/env bash
# Builds the Debian package from this build tree into a temporary folder, unpacks it with dpkg -x and checks
# what a user installs: both programs answer --version from the unpacked tree, the desktop entry and the
# AppStream metadata validate, and the icons, manual pages and copyright are where Debian expects them.
set -euo pipefail
BUILD=$1
VERSION=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cpack --config "$BUILD/CPackConfig.cmake" -G DEB -B "$work/out" -D CPACK_OUTPUT_FILE_PREFIX="$work/out" >"$work/cpack.log" 2>&1 || {
    cat "$work/cpack.log"
    exit 1
}
deb=$(ls "$work"/out/loftbay_*.deb)
dpkg -x "$deb" "$work/root"
root=$work/root

fail() {
    echo "package_test: $*" >&2
    exit 1
}
[ "$("$root/usr/bin/loftbay-cli" --version)" = "loftbay-cli $VERSION" ] || fail "loftbay-cli --version"
[ "$("$root/usr/bin/loftbay" --version)" = "Loftbay $VERSION" ] || fail "loftbay --version"
desktop-file-validate "$root/usr/share/applications/app.loftbay.Loftbay.desktop" || fail "desktop entry"
appstreamcli validate --no-net "$root/usr/share/metainfo/app.loftbay.Loftbay.metainfo.xml" || fail "AppStream"
for size in 16x16 32x32 48x48 256x256 scalable; do
    ls "$root/usr/share/icons/hicolor/$size/apps/app.loftbay.Loftbay."* >/dev/null || fail "icon $size"
done
zcat "$root/usr/share/man/man1/loftbay-cli.1.gz" | grep -q "^\.TH LOFTBAY-CLI 1" || fail "manual page"
[ -f "$root/usr/share/doc/loftbay/copyright" ] || fail "copyright"
grep -q "complete -o filenames -F _loftbay_cli loftbay-cli" "$root/usr/share/bash-completion/completions/loftbay-cli" ||
    fail "bash completion"
[ -s "$root/usr/share/zsh/vendor-completions/_loftbay-cli" ] || fail "zsh completion"
[ -s "$root/usr/share/fish/vendor_completions.d/loftbay-cli.fish" ] || fail "fish completion"
dpkg-deb -f "$deb" Depends | grep -q "libqt6core6" || fail "dependencies"
echo "package_test: $(basename "$deb") unpacks and runs"
