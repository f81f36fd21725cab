#!/usr/bin/env bash
# BER seeds for unprotect_fuzz: messages that NSS's cmsutil writes
# (indefinite lengths, content in constructed OCTET STRINGs) for the PKI of
# fuzz/unprotect_fuzz.seed.sh, which must have run first.
#   fuzz/unprotect_fuzz.ber_seeds.sh CORPUS_DIR WORK_DIR
# WORK_DIR is that script's: fuzz.kdb (whose record "fuzz" signs here and is
# the recipient) and the file "content". Seeds take the same form: one byte
# (0: a message, 1: a detached signature over "fuzz content"), then the
# message. Needs cmsutil, certutil and pk12util (libnss3-tools).
set -euo pipefail
corpus=${1:?usage: unprotect_fuzz.ber_seeds.sh CORPUS_DIR WORK_DIR}
work=${2:?usage: unprotect_fuzz.ber_seeds.sh CORPUS_DIR WORK_DIR}
for tool in cmsutil certutil pk12util; do
  command -v "$tool" >/dev/null || { echo "unprotect_fuzz.ber_seeds.sh: $tool is not installed" >&2; exit 1; }
done
mkdir -p "$corpus"
corpus=$(cd "$corpus" && pwd)
cd "$work"
[ -f fuzz.kdb ] && [ -f content ] || { echo "run fuzz/unprotect_fuzz.seed.sh into $work first" >&2; exit 1; }

# A database without a password holding the key database's records, its CA
# trusted (for the encryption-key preference that cmsutil signs) and a
# policy that lets it sign with MD5.
rm -rf nss && mkdir nss
db="-d sql:nss"
certutil -N $db --empty-password
printf '\nlibrary=\nname=Policy\nNSS=flags=policyOnly,moduleDB\nconfig="allow=md5"\n' >> nss/pkcs11.txt
pk12util -i fuzz.kdb -W fuzz-pass -K '' $db >/dev/null
certutil -M $db -n ca -t C,C,C

seed() {  # seed NAME MODE FILE
  { printf "\\x$2"; cat "$3"; } > "$corpus/$1"
}
sign="cmsutil -S $db -N fuzz"
$sign -H SHA1 -G -i content -o b-sha1; seed ber-signed-sha1 00 b-sha1
$sign -H MD5 -P -i content -o b-md5; seed ber-signed-md5-capabilities 00 b-md5
$sign -H SHA1 -Y NONE -i content -o b-noattr-pref; seed ber-signed-sha1-no-preference 00 b-noattr-pref
$sign -H SHA1 -T -i content -o b-detached; seed ber-detached 01 b-detached
cmsutil -E $db -r fuzz -i content -o b-enveloped; seed ber-enveloped 00 b-enveloped
cmsutil -E $db -r fuzz -i b-sha1 -o b-enveloped-signed; seed ber-enveloped-signed 00 b-enveloped-signed
