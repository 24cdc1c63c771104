# Coverage ledger: the stub kernel loses a few audit records every cycle
# (`auditctl -s` reports a lost counter that rises), and journald reports
# suppressed messages in the system log.
mv "$root/stubs/auditctl" "$root/stubs/auditctl.before-ledger"
lost_file="$root/stubs/lost-counter"
echo 17 > "$lost_file"
cat > "$root/stubs/auditctl" <<STUB
#!/bin/sh
if [ "\$1" = -s ]; then
  n=\$(cat '$lost_file'); echo "enabled 1"; echo "lost \$n"; echo \$((n + 5)) > '$lost_file'; exit 0
fi
exec '$root/stubs/auditctl.before-ledger' "\$@"
STUB
chmod +x "$root/stubs/auditctl"
echo "$(date '+%b %e %H:%M:%S') ws01 systemd-journald[312]: Suppressed 120 messages from sshd.service" \
  >> "$root/var/log/syslog"
