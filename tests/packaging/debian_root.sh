# shellcheck shell=bash
# Sourced by the install tests (install_test_container, install_test_vm): the
# Debian 12 root they boot, made by mmdebstrap from the Debian repositories
# this machine's apt reads, with every package the two .debs depend on so
# that apt installs them inside without network. The root is cached as a
# tarball named by the hash of its package list and mirrors, so a second run
# only unpacks it.

# debian_root_packages DEB...: what the root holds, one root for the container
# and the virtual machine (made once, cached once): a booted systemd, the
# tools the collector's checks use, sqlite3 to read the store, a kernel with
# what booting it from a virtio disk needs (the container leaves it unused),
# and every package the .debs depend on.
debian_root_packages() {
  echo "systemd,systemd-sysv,dbus,init-system-helpers,auditd,usbutils,passwd,debconf,sqlite3,procps,linux-image-amd64,initramfs-tools,udev,kmod,$(deb_depends "$@")"
}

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

# debian_root_tarball CACHE PACKAGES: prints the path of the cached root
# holding PACKAGES (comma separated), made first when missing (it replaces an
# older root).
debian_root_tarball() {
  local cache="$1" packages="$2" key mirrors=()
  mapfile -t mirrors < <(debian_mirrors)
  key="$( { echo "$packages"; printf '%s\n' "${mirrors[@]}"; } | sha256sum | cut -c1-16)"
  mkdir -p "$cache"
  local tarball="$cache/root-$key.tar"
  if [ ! -f "$tarball" ]; then
    echo "install-test: making the Debian 12 root (mmdebstrap, ${#mirrors[@]} repositories)" >&2
    rm -f "$cache"/root-*.tar "$cache"/partial-*.tar
    # mmdebstrap picks the output's format by its ending: a tarball.
    mmdebstrap --quiet --variant=apt --include="$packages" bookworm "$cache/partial-$key.tar" "${mirrors[@]}" >&2
    mv "$cache/partial-$key.tar" "$tarball"
  fi
  echo "$tarball"
}
