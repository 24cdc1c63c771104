# shellcheck shell=bash
# Sourced by the install tests (install_test_container, install_test_vm): the
# Debian 12 root they boot, made by mmdebstrap from the Debian repositories
# this machine's apt reads, with every package the two .debs depend on so
# that apt installs them inside without network. The root is cached as a
# tarball named by the hash of its package list and mirrors, so a second run
# only unpacks it.

# What every test root holds: a booted systemd, the tools the collector's
# checks use, sqlite3 to read the store.
debian_root_base="systemd,systemd-sysv,dbus,init-system-helpers,auditd,usbutils,passwd,debconf,sqlite3,procps"

# debian_mirrors: one "deb URI CODENAME main" line per Debian repository (not
# third-party ones) this machine's apt reads; Debian's own when none is found.
debian_mirrors() {
  local lines
  lines="$(apt-get indextargets --format '$(ORIGIN) $(REPO_URI) $(CODENAME)' 'Created-By: Packages' 2>/dev/null |
    awk '$1 == "Debian" && $3 ~ /^bookworm/ { print "deb " $2 " " $3 " main" }' | sort -u)"
  if [ -n "$lines" ]; then echo "$lines"; else echo "deb http://deb.debian.org/debian bookworm main"; fi
}

# deb_depends DEB...: what the .debs depend on (first alternative, without
# versions, not our own packages), comma separated.
deb_depends() {
  local deb
  for deb in "$@"; do dpkg-deb -f "$deb" Depends; echo ,; done |
    tr ',' '\n' | sed 's/|.*//; s/(.*)//; s/ //g' | grep -v '^$' | grep -v '^ombrel-audit' | sort -u | paste -sd, -
}

# debian_root_tarball CACHE NAME PACKAGES: prints the path of the cached root
# holding PACKAGES (comma separated), made first when missing. NAME keeps the
# roots of the different tests apart: making one replaces only older roots of
# the same NAME.
debian_root_tarball() {
  local cache="$1" name="$2" packages="$3" key mirrors=()
  mapfile -t mirrors < <(debian_mirrors)
  key="$( { echo "$packages"; printf '%s\n' "${mirrors[@]}"; } | sha256sum | cut -c1-16)"
  mkdir -p "$cache"
  local tarball="$cache/$name-$key.tar"
  if [ ! -f "$tarball" ]; then
    echo "install-test: making the Debian 12 root $name (mmdebstrap, ${#mirrors[@]} repositories)" >&2
    rm -f "$cache/$name"-*.tar "$cache/partial-$name"-*.tar
    # mmdebstrap picks the output's format by its ending: a tarball.
    mmdebstrap --quiet --variant=apt --include="$packages" bookworm "$cache/partial-$name-$key.tar" "${mirrors[@]}" >&2
    mv "$cache/partial-$name-$key.tar" "$tarball"
  fi
  echo "$tarball"
}
