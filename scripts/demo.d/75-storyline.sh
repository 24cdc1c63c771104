# Storyline: a second and third day of audit records after the samples, so
# the console's first tab tells a story over several days: repeated failed
# logons merging into one card with a count, a logon and logoff, a start-up.
storyline_line() {  # storyline_line EPOCH SERIAL TYPE ACCT RES
  echo "type=$3 msg=audit($1.000:$2): pid=3100 uid=0 auid=4294967295 ses=4294967295 subj=unconfined msg='op=PAM:authentication grantors=? acct=\"$4\" exe=\"/usr/sbin/sshd\" hostname=203.0.113.9 addr=203.0.113.9 terminal=ssh res=$5'UID=\"root\" AUID=\"unset\""
}
{
  storyline_line 1797325200 901 USER_AUTH mallory failed   # Tue Dec 15 2026 09:00 UTC
  storyline_line 1797325230 902 USER_AUTH mallory failed
  storyline_line 1797325260 903 USER_AUTH mallory failed
  storyline_line 1797325800 904 USER_START bob success
  storyline_line 1797329400 905 USER_END bob success
  storyline_line 1797411600 906 USER_START alice success   # Wed Dec 16 2026 09:00 UTC
  storyline_line 1797411660 907 USER_START alice success
} >> "$root/var/log/audit/audit.log"
