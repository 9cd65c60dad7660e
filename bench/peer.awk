# SPDX-License-Identifier: MIT
# The same conversion written as the awk script a user might write instead,
# the yardstick for zuntconv's speed. Lines end in CR LF; no Ctrl-Z handling.
#   mawk -v month=6 -v year=94 -f peer.awk ZUNTHIST.PRN > ZUNTMETA.PRN
BEGIN { ORS = "\r\n" }
{ sub(/\r$/, "") }
NR == 1 { gsub(/[" ]/, ""); header = $0; next }
NR == 2 { next }
{
    gsub(/[" ]/, "")
    slash = index($0, "/")
    comma = slash ? index(substr($0, slash), ",") : 0
    if (!comma) { print FILENAME ":" NR ": record has no date" > "/dev/stderr"; exit 1 }
    at = slash + comma - 1
    y = ($0 + 0 > month) ? year - 1 : year
    if (y < 0) y = 99
    line = substr($0, 1, at - 1) "/" y substr($0, at)
    gsub(/,,/, ",0,", line)
    gsub(/,,/, ",0,", line)
    if (line ~ /,$/) line = line "0"
    print header "," line
}
