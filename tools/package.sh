#!/usr/bin/env bash
# Builds the Debian package zelto_<version>_<arch>.deb from this checkout and
# prints its path as the last line.
#
#   tools/package.sh                  into build/package/ (the package and its build)
#   tools/package.sh --build DIR      another build folder
#   --no-deps                         do not install the Debian packages first
#
# The version is the project's (CMakeLists.txt). The runtime dependencies are
# what dpkg-shlibdeps finds in the binaries, plus the packages the program
# needs at run time that no library link shows.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$top/build/package"; deps=1
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift ;;
    --no-deps) deps=0 ;;
    -h|--help) sed -n '2,11p' "$0"; exit 0 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
say() { printf 'package: %s\n' "$*" >&2; }

[ "$deps" = 0 ] || "$top/tools/install-deps.sh" >&2

# Debian's build flags (hardening, optimisation), as its own packages build.
export DEB_BUILD_MAINT_OPTIONS="hardening=+all"
CFLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
export CFLAGS CXXFLAGS LDFLAGS
cmake -S "$top" -B "$build/cmake" -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr \
  -DZELTO_SYSTEM_INSTALL=ON -DZELTO_TEST_SUBJECTS=none >&2
# The installed programs and their files only: no tests, benchmarks or fuzzers.
cmake --build "$build/cmake" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" \
  --target zelto zelto_resources zelto-listen zelto-protect zelto-voice-admin >&2

version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/cmake/CMakeCache.txt")"
release_date="$(sed -n 's/^set(ZELTO_RELEASE_DATE "\(.*\)")$/\1/p' "$top/CMakeLists.txt")"
arch="$(dpkg --print-architecture)"
[ -n "$version" ] && [ -n "$release_date" ] || { echo "package: no version in CMakeLists.txt" >&2; exit 1; }

root="$build/root"
rm -rf "$root"
DESTDIR="$root" cmake --install "$build/cmake" --strip >&2

# Debian's places and forms: stripped binaries, compressed manual pages and
# change log, the copyright file, 0755 folders and 0644 files.
doc="$root/usr/share/doc/zelto"
mkdir -p "$doc"
install -m 0644 "$top/packaging/copyright" "$doc/copyright"
sed -e "s/@VERSION@/$version/" \
    -e "s/@RFC2822_DATE@/$(LC_ALL=C date -u -R -d "$release_date 12:00")/" \
    "$top/packaging/changelog.in" | gzip -9n > "$doc/changelog.gz"
gzip -9n "$root"/usr/share/man/man1/*.1
for binary in "$root"/usr/lib/zelto/zelto "$root"/usr/bin/zelto-*; do
  strip --remove-section=.comment --remove-section=.note "$binary"
done
find "$root" -type d -exec chmod 0755 {} +
find "$root" -type f -exec chmod 0644 {} +
chmod 0755 "$root"/usr/lib/zelto/zelto "$root"/usr/bin/zelto-*

# The local start page is the program's own page, not documentation.
overrides="$root/usr/share/lintian/overrides"
mkdir -p "$overrides"
install -m 0644 "$top/packaging/lintian-overrides" "$overrides/zelto"

# dpkg-shlibdeps reads debian/control of the folder it runs in.
work="$build/shlibdeps"
rm -rf "$work"; mkdir -p "$work/debian"
printf 'Source: zelto\n\nPackage: zelto\nArchitecture: any\n' > "$work/debian/control"
shlibs="$(cd "$work" && dpkg-shlibdeps -O "$root"/usr/lib/zelto/zelto "$root"/usr/bin/zelto-* |
          sed -n 's/^shlibs:Depends=//p')"
# Not linked, needed all the same: https for the web view (glib-networking and
# the certificates), the web view's sandbox, and the sound server's client side.
depends="$shlibs"
for name in glib-networking ca-certificates bubblewrap libpulse0; do
  case ", $depends" in *", $name "*|*", $name,"*|*", $name") ;; *) depends="$depends, $name" ;; esac
done

mkdir -p "$root/DEBIAN"
( cd "$root" && find etc -type f | sed 's|^|/|' ) > "$root/DEBIAN/conffiles"
( cd "$root" && find usr -type f -print0 | sort -z | xargs -0 md5sum ) > "$root/DEBIAN/md5sums"
sed -e "s/@VERSION@/$version/" -e "s/@ARCH@/$arch/" -e "s/@DEPENDS@/$depends/" \
    -e "s/@INSTALLED_SIZE@/$(du -sk --exclude=DEBIAN "$root" | cut -f1)/" \
    "$top/packaging/control.in" > "$root/DEBIAN/control"
chmod 0644 "$root"/DEBIAN/*

deb="$build/zelto_${version}_${arch}.deb"
rm -f "$deb"
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >&2
say "built $(du -k "$deb" | cut -f1) KiB, installed $(sed -n 's/^Installed-Size: //p' "$root/DEBIAN/control") KiB"
echo "$deb"
