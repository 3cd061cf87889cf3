#!/usr/bin/env bash
# Builds the Debian package of the node from a built executable:
#   packaging/build-deb.sh <path to zeve> <output directory>
# Prints the path of the .deb it wrote. The package holds the executable (/usr/bin/zeve), its
# manual page (written by zeve-manpage, built beside zeve, from the node's command-line table), a
# starter configuration (/etc/zeve/config.yaml) and the service's environment (/etc/default/zeve)
# as conffiles, the systemd unit, and maintainer scripts that create the zeve system user and
# register the unit with Debian's unit helpers.
#
# For another processor's executable (the arm64 build), the environment names it:
#   DEB_HOST_ARCH   the package's architecture (arm64); its binutils strip the executable
#   ZEVE_EMULATOR   runs the executable to read its version (scripts/arm64-run)
#   ZEVE_SYSROOT    holds its libraries and their shlibs (scripts/arm64-deps), from which the
#                   package's dependencies are found
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 <zeve executable> <output directory>" >&2
  exit 2
fi
exe=$1
out_dir=$2
manpage_tool=$(dirname "$exe")/zeve-manpage
if [ ! -x "$manpage_tool" ]; then
  echo "build-deb: $manpage_tool is missing (build the zeve-manpage target)" >&2
  exit 1
fi
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$here")

run_exe=("$exe")
run_manpage=("$manpage_tool")
if [ -n "${ZEVE_EMULATOR:-}" ]; then
  run_exe=("$ZEVE_EMULATOR" "$exe")
  run_manpage=("$ZEVE_EMULATOR" "$manpage_tool")
fi
version=$("${run_exe[@]}" -version | sed -n 's/^Vemko Zeve SDK v//p')
if [ -z "$version" ]; then
  echo "build-deb: $exe did not report its version" >&2
  exit 1
fi
arch=${DEB_HOST_ARCH:-$(dpkg --print-architecture)}
multiarch=$(dpkg-architecture -a"$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)
strip=strip
if [ "$arch" != "$(dpkg --print-architecture)" ]; then
  strip=$(dpkg-architecture -a"$arch" -qDEB_HOST_GNU_TYPE 2>/dev/null)-strip
fi

mkdir -p "$out_dir"
stage=$(mktemp -d "${TMPDIR:-/tmp}/zeve-deb.XXXXXX")
trap 'rm -rf "$stage"' EXIT
root=$stage/root

install -d -m 0755 "$root/usr/bin" "$root/etc/zeve" "$root/etc/default" \
  "$root/lib/systemd/system" "$root/usr/share/doc/zeve" "$root/usr/share/man/man1" \
  "$root/usr/share/lintian/overrides" "$root/DEBIAN"
# Debug information and the compiler's notes stay with the build.
install -m 0755 "$exe" "$root/usr/bin/zeve"
"$strip" --strip-unneeded --remove-section=.comment --remove-section=.note "$root/usr/bin/zeve"
install -m 0640 "$here/config.yaml" "$root/etc/zeve/config.yaml"
install -m 0600 "$here/default" "$root/etc/default/zeve"
install -m 0644 "$here/zeve.service" "$root/lib/systemd/system/zeve.service"
install -m 0644 "$here/debian/copyright" "$root/usr/share/doc/zeve/copyright"
install -m 0644 "$source_dir/README.md" "$root/usr/share/doc/zeve/README.md"
release_epoch=${SOURCE_DATE_EPOCH:-$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null || date +%s)}
changelog_date=$(date -R -d "@$release_epoch")
"${run_manpage[@]}" "$(date -u -d "@$release_epoch" +%Y-%m-%d)" | gzip -9n > "$root/usr/share/man/man1/zeve.1.gz"
chmod 0644 "$root/usr/share/man/man1/zeve.1.gz"
install -m 0644 "$here/debian/lintian-overrides" "$root/usr/share/lintian/overrides/zeve"
cat > "$stage/changelog" <<CHANGELOG
zeve ($version) stable; urgency=medium

  * Release $version.

 -- Vemko Zeve team <zeve@vemko.example>  $changelog_date
CHANGELOG
gzip -9n -c "$stage/changelog" > "$root/usr/share/doc/zeve/changelog.gz"
chmod 0644 "$root/usr/share/doc/zeve/changelog.gz"

for script in postinst postrm prerm; do
  install -m 0755 "$here/debian/$script" "$root/DEBIAN/$script"
done
install -m 0644 "$here/debian/conffiles" "$root/DEBIAN/conffiles"

# The shared libraries the executable links, as dependencies on the packages that provide them.
mkdir -p "$stage/debian"
printf 'Source: zeve\n\nPackage: zeve\nArchitecture: any\n' > "$stage/debian/control"
shlibdeps_options=()
if [ -n "${ZEVE_SYSROOT:-}" ]; then
  # The sysroot's libraries are in no dpkg database: their packages' shlibs entries name them.
  cp "$ZEVE_SYSROOT/shlibs" "$stage/debian/shlibs.local"
  shlibdeps_options=(-l"$ZEVE_SYSROOT/usr/lib/$multiarch" -l"$ZEVE_SYSROOT/lib/$multiarch")
fi
shlibs=$(cd "$stage" && DEB_HOST_ARCH=$arch dpkg-shlibdeps -O "${shlibdeps_options[@]}" -e root/usr/bin/zeve 2>/dev/null |
  sed -n 's/^shlibs:Depends=//p')
if [ -z "$shlibs" ]; then
  echo "build-deb: dpkg-shlibdeps found no dependencies for $exe" >&2
  exit 1
fi

installed_size=$(du -sk --exclude=DEBIAN "$root" | cut -f1)
cat > "$root/DEBIAN/control" <<CONTROL
Package: zeve
Version: $version
Architecture: $arch
Maintainer: Vemko Zeve team <zeve@vemko.example>
Installed-Size: $installed_size
Depends: adduser, $shlibs
Section: net
Priority: optional
Homepage: https://vemko.example/zeve
Description: edge node of the Vemko game-server monitoring service
 Runs next to game servers: accepts their heartbeats, player joins and leaves
 and log lines over HTTP, keeps them in an embedded RocksDB store and serves
 them to the central backend over a token-guarded HTTP API. Installed as the
 systemd service zeve, running as the zeve system user in /var/lib/zeve.
CONTROL

(cd "$root" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | sort -z |
  xargs -0 md5sum) > "$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/md5sums"

deb=$out_dir/zeve_${version}_${arch}.deb
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
echo "$deb"
