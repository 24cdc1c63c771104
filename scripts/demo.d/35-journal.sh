# Kernel messages from the systemd journal: the journal file is written by
# 35-journal.show once the sample syslog has been collected, so that the
# collector meets a host without any system-log file.
journal_remote=/lib/systemd/systemd-journal-remote
