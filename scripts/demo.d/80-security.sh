# Security model: what a member of the auditors group could plant in the data
# root before the collector starts. The log path is a link to a root-only
# file; the collector must move the link aside and never write through it.
data="$root/var/lib/ombrelaudit"
mkdir -p "$data/Logs"
printf 'root:secret\n' > "$root/root-only.txt"
chmod 600 "$root/root-only.txt"
ln -sfn "$root/root-only.txt" "$data/Logs/ombrel_svc.log"
