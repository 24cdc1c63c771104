# Evidence vault: a stub audit daemon whose "service auditd rotate" renames
# the sandbox audit log to audit.log.1 (as auditd does), so the demo's forced
# rotation moves it into the sandbox vault and hashes it. auditctl and
# groupadd are stubs too, so the start-up protection stays in the sandbox.
mkdir -p "$root/var/log/audit" "$root/stubs"
vault_calls="$root/stubs/vault-calls.log"
if [ ! -e "$root/var/log/audit/audit.log" ]; then
  printf 'type=USER_LOGIN msg=audit(%s.100:901): pid=901 uid=0 auid=1000 ses=2 msg='"'"'op=login acct="alice" exe="/usr/sbin/sshd" hostname=? addr=192.0.2.10 terminal=ssh res=success'"'"'\n' \
    "$(date +%s)" > "$root/var/log/audit/audit.log"
fi
cat > "$root/stubs/service" <<STUB
#!/bin/sh
echo "service \$*" >> '$vault_calls'
if [ "\$1 \$2" = "auditd rotate" ] && [ -e '$root/var/log/audit/audit.log' ]; then
  mv '$root/var/log/audit/audit.log' '$root/var/log/audit/audit.log.1'
  : > '$root/var/log/audit/audit.log'
fi
exit 0
STUB
for tool in auditctl groupadd; do
  [ -e "$root/stubs/$tool" ] && continue
  printf '#!/bin/sh\necho "%s $*" >> '"'%s'"'\nexit 0\n' "$tool" "$vault_calls" > "$root/stubs/$tool"
done
chmod +x "$root/stubs/service" "$root/stubs/auditctl" "$root/stubs/groupadd"
[ -e "$root/etc/group" ] || printf 'root:x:0:\n' > "$root/etc/group"
[ -e "$root/etc/passwd" ] || printf 'root:x:0:0:root:/root:/bin/sh\n' > "$root/etc/passwd"
