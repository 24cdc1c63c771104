# Compliance: stub tools for the health checks and the two inventories. The
# audit daemon and chrony are active (chronyd is not, so the time check falls
# back to chrony), ClamAV is installed, and two USB devices and one disk are
# attached. The USB list is a file, so the .show hook can pull a device.
compliance_stub() {  # compliance_stub NAME BODY
  printf '#!/bin/sh\n%s\n' "$2" > "$root/stubs/$1"
  chmod 755 "$root/stubs/$1"
}
printf '%s\n' \
  "Bus 001 Device 001: ID 1d6b:0002 Linux Foundation 2.0 root hub" \
  "Bus 001 Device 004: ID 0781:5583 SanDisk Corp. Ultra Fit" > "$root/stubs/usb-devices.txt"
compliance_stub systemctl '[ "$1" = is-active ] || exit 0
case "$2" in auditd|chrony) echo active; exit 0;; *) echo inactive; exit 3;; esac'
compliance_stub clamscan 'echo "ClamAV 1.0.7/27493/Sat Dec 19 09:24:01 2026"'
compliance_stub lsusb "cat '$root/stubs/usb-devices.txt'"
compliance_stub lsblk "printf 'MODEL                SERIAL\nSamsung SSD 870 EVO  S6PNNX0R123456\n'"
[ -e "$root/stubs/auditctl" ] || compliance_stub auditctl '[ "$1" = -l ] && printf "%s\n" "-w /etc/passwd -p wa -k identity" "-w /var/log/audit -p wa -k audit-log"
exit 0'
[ -e "$root/etc/passwd" ] || printf '%s\n' \
  "root:x:0:0:root:/root:/bin/bash" \
  "alice:x:1000:1000:Alice:/home/alice:/bin/bash" > "$root/etc/passwd"
