#!/usr/bin/env bash
# Seeds for unprotect_fuzz: a small PKI and key database, and valid messages
# of every shape the openssl cms command writes for it.
#   fuzz/unprotect_fuzz.seed.sh CORPUS_DIR WORK_DIR
# WORK_DIR receives fuzz.kdb (password fuzz-pass, one record "fuzz" that
# signs and decrypts), which the target finds in $TREL_FUZZ_SEED_WORK.
# Each seed is one byte (0: a message, 1: a detached signature over
# "fuzz content") followed by the DER.
set -euo pipefail
corpus=${1:?usage: unprotect_fuzz.seed.sh CORPUS_DIR WORK_DIR}
work=${2:?usage: unprotect_fuzz.seed.sh CORPUS_DIR WORK_DIR}
mkdir -p "$corpus" "$work"
corpus=$(cd "$corpus" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
cd "$work"

openssl req -x509 -newkey rsa:1024 -nodes -keyout ca.key -subj "/CN=Fuzz CA" -days 30 \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign" -out ca.pem 2>/dev/null
openssl req -new -newkey rsa:1024 -nodes -keyout fuzz.key -subj "/O=Fuzz/CN=Fuzz Signer" -out fuzz.csr 2>/dev/null
printf 'keyUsage=critical,digitalSignature,keyEncipherment,dataEncipherment\n' > fuzz.ext
openssl x509 -req -in fuzz.csr -CA ca.pem -CAkey ca.key -set_serial 0x1234 -days 30 -extfile fuzz.ext \
  -out fuzz.pem 2>/dev/null
openssl pkcs12 -export -inkey fuzz.key -in fuzz.pem -name fuzz -certfile ca.pem -caname ca \
  -passout pass:fuzz-pass -out fuzz.kdb

printf 'fuzz content' > content
cms() { openssl cms -binary -outform DER -provider legacy -provider default "$@"; }
seed() {  # seed NAME MODE FILE
  { printf "\\x$2"; cat "$3"; } > "$corpus/$1"
}
sign="-sign -signer fuzz.pem -inkey fuzz.key"
cms $sign -nodetach -md sha1 -in content -out s-sha1; seed signed-sha1 00 s-sha1
cms $sign -nodetach -md md5 -nocerts -in content -out s-md5; seed signed-md5-nocerts 00 s-md5
cms $sign -nodetach -md sha1 -noattr -in content -out s-noattr; seed signed-noattr 00 s-noattr
cms $sign -md sha1 -in content -out s-detached; seed detached 01 s-detached
for c in des3 des aes128 aes256 rc2-40 rc2-128; do
  cms -encrypt -"$c" -in content -out "e-$c" fuzz.pem; seed "enveloped-$c" 00 "e-$c"
done
cms -encrypt -aes128 -in content -out e-two fuzz.pem ca.pem; seed enveloped-two-recipients 00 e-two
cms -encrypt -des3 -in s-sha1 -out e-signed fuzz.pem; seed enveloped-signed 00 e-signed
cms $sign -nodetach -md sha1 -in e-des3 -out s-enveloped; seed signed-enveloped 00 s-enveloped
# BER, as a streaming writer makes it: indefinite lengths and the content
# in constructed OCTET STRINGs.
cms $sign -nodetach -md sha1 -stream -in content -out s-stream; seed signed-ber 00 s-stream
cms $sign -md sha1 -stream -in content -out s-stream-detached; seed detached-ber 01 s-stream-detached
cms -encrypt -aes128 -stream -in content -out e-stream fuzz.pem; seed enveloped-ber 00 e-stream
# And BER as NSS's cmsutil writes it.
bash "$here/unprotect_fuzz.ber_seeds.sh" "$corpus" "$(pwd)"
