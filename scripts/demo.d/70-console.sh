# Accounts of the demo host for the console's Users tab and its access gate:
# each password and group entry is added unless another hook already wrote one
# of that name. audra is the auditor; the auditors group lists her.
demo_account() {  # demo_account FILE NAME LINE
  touch "$1"
  grep -q "^$2:" "$1" || echo "$3" >> "$1"
}
for entry in \
  'root:x:0:0:root:/root:/bin/bash' \
  'daemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin' \
  'backup:x:34:34:backup:/var/backups:/usr/sbin/nologin' \
  'cupsys:x:120:7:CUPS:/var/spool/cups:/usr/sbin/nologin' \
  'alice:x:1000:1000:Alice Admin:/home/alice:/bin/bash' \
  'audra:x:4711:4711:Audra Auditor:/home/audra:/bin/bash' \
  'guest:x:1001:1001:Guest:/home/guest:/usr/sbin/nologin'; do
  demo_account "$root/etc/passwd" "${entry%%:*}" "$entry"
done
for entry in \
  'root:x:0:' 'daemon:x:1:' 'lp:x:7:cupsys' 'backup:x:34:' 'sudo:x:27:alice' 'plugdev:x:46:alice,audra' \
  'alice:x:1000:' 'audra:x:4711:' 'guest:x:1001:' 'auditors:x:1500:audra'; do
  demo_account "$root/etc/group" "${entry%%:*}" "$entry"
done
