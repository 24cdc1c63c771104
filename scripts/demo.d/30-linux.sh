# Linux collection: the sample audit log (enriched format), CUPS page log and
# system log go where the collector reads them.
mkdir -p "$root/var/log/audit" "$root/var/log/cups"
cp tests/data/linux/audit.log "$root/var/log/audit/audit.log"
cp tests/data/linux/page_log "$root/var/log/cups/page_log"
cp tests/data/linux/syslog "$root/var/log/syslog"
