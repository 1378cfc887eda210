#!/usr/bin/env bash
# Builds the Debian package qxb_VERSION_amd64.deb from a build folder's install rules: the tree that
# cmake --install lays out under /opt/qxb, the unit in /lib/systemd/system, the logrotate file in
# /etc/logrotate.d and /etc/qxb with the settings (from the sample; /opt/qxb/files/setup.json links
# to it, where the module reads it) and the passwords file (from its sample, root's, mode 0600),
# both configuration files that an upgrade keeps. The maintainer scripts beside this file make the
# user qxb and the owners of bin/logs and the settings.
# usage: build-deb.sh BUILD OUTDIR [VERSION]   (VERSION: the release of the top CMakeLists.txt)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
build=$1 out=$2
version=${3:-$(sed -n 's/^project(qxb VERSION \([0-9.]*\).*/\1/p' "$repo/CMakeLists.txt")}
[ -n "$version" ] || { echo "build-deb.sh: no release in $repo/CMakeLists.txt" >&2; exit 2; }
prefix=/opt/qxb
work=$(mktemp -d /tmp/qxb-deb.XXXXXX)
trap 'rm -rf "$work"' EXIT
root=$work/root
umask 022

DESTDIR=$root cmake --install "$build" --prefix "$prefix" >"$work/install.out" ||
  { cat "$work/install.out" >&2; exit 1; }
strip --strip-unneeded --remove-section=.comment --remove-section=.note \
  "$root$prefix/bin/qxb.so" "$root$prefix/bin/qxb-server"
install -D -m 0644 "$root$prefix/systemd/qxb.service" "$root/lib/systemd/system/qxb.service"
install -D -m 0644 "$root$prefix/systemd/qxb.logrotate" "$root/etc/logrotate.d/qxb"
install -D -m 0644 "$root$prefix/files/setup.json.example" "$root/etc/qxb/setup.json"
install -D -m 0600 "$root$prefix/systemd/passwords.example" "$root/etc/qxb/passwords"
ln -s /etc/qxb/setup.json "$root$prefix/files/setup.json"
doc=$root/usr/share/doc/qxb
install -D -m 0644 "$here/copyright" "$doc/copyright"
# The date of the release's commit, so that two builds of one commit are the same package.
date=$(git -C "$repo" log -1 --format=%aD 2>/dev/null || date -R)
printf 'qxb (%s) bookworm; urgency=medium\n\n  * Release %s.\n\n -- %s  %s\n' "$version" "$version" \
  "$(sed -n 's/^Maintainer: //p' "$here/control.in")" "$date" | gzip -9n >"$doc/changelog.gz"
chmod 0644 "$doc/changelog.gz"
install -D -m 0644 "$here/lintian-overrides" "$root/usr/share/lintian/overrides/qxb"

mkdir -p "$root/DEBIAN"
for script in preinst postinst prerm postrm; do
  install -m 0755 "$here/$script" "$root/DEBIAN/$script"
done
(cd "$root" && find etc -type f | sort | sed 's|^|/|') >"$root/DEBIAN/conffiles"
# The packages of the libraries the programs link to, as Debian's tools name them.
mkdir -p "$work/shlibs/debian"
printf 'Source: qxb\n\nPackage: qxb\nArchitecture: amd64\n' >"$work/shlibs/debian/control"
shlibs=$(cd "$work/shlibs" && dpkg-shlibdeps -O "$root$prefix/bin/qxb.so" "$root$prefix/bin/qxb-server" 2>/dev/null |
  sed -n 's/^shlibs:Depends=//p')
[ -n "$shlibs" ] || { echo "build-deb.sh: dpkg-shlibdeps found no library" >&2; exit 1; }
size=$(du -sk --exclude=DEBIAN "$root" | cut -f1)
sed -e "s/@VERSION@/$version/" -e "s/@INSTALLED_SIZE@/$size/" -e "s/@SHLIBS@/$shlibs/" \
  "$here/control.in" >"$root/DEBIAN/control"
(cd "$root" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | sort -z | xargs -0 md5sum) \
  >"$root/DEBIAN/md5sums"
mkdir -p "$out"
dpkg-deb --root-owner-group -Zxz --build "$root" "$out/qxb_${version}_amd64.deb" >/dev/null
echo "$out/qxb_${version}_amd64.deb"
