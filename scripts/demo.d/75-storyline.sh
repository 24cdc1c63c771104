# Storyline: a second and third day of audit records after the samples, so
# the console's first tab tells a story over several days: repeated failed
# logons merging into one card with a count, a logon and a logoff, and two
# logons of the next day.
storyline_line() {  # storyline_line EPOCH SERIAL TYPE ACCT RES (enriched: a 0x1D before the names)
  printf "type=%s msg=audit(%s.000:%s): pid=3100 uid=0 auid=4294967295 ses=4294967295 subj=unconfined msg='op=PAM:authentication grantors=? acct=\"%s\" exe=\"/usr/sbin/sshd\" hostname=203.0.113.9 addr=203.0.113.9 terminal=ssh res=%s'\035UID=\"root\" AUID=\"unset\"\n" \
    "$3" "$1" "$2" "$4" "$5"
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
