#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a bounded time.
#   fuzz/run.sh BUILD_DIR SECONDS
# The seed corpus (certificates, keys and CRLs made with the openssl
# command, and a few DER shapes) is generated into BUILD_DIR/fuzz-corpus.
# Exits non-zero when a target finds a crash, a leak or a broken property.
set -euo pipefail
build=${1:?usage: fuzz/run.sh BUILD_DIR SECONDS}
seconds=${2:?usage: fuzz/run.sh BUILD_DIR SECONDS}
# All targets together stay within two minutes.
targets=$( (ls "$build"/fuzz/*_fuzz 2>/dev/null || true) | wc -l)
[ "$targets" -gt 0 ] && [ $((seconds * targets)) -gt 120 ] && seconds=$((120 / targets))

corpus="$build/fuzz-corpus"
work="$build/fuzz-work"
rm -rf "$corpus" "$work"
mkdir -p "$corpus/der" "$work"

seed() { cp "$1" "$corpus/der/$(basename "$1")"; }

# Certificates of several shapes, their keys as PKCS#8, and a CRL.
openssl req -x509 -newkey rsa:1024 -nodes -keyout "$work/rsa.key" -subj "/C=DE/O=Example Org/OU=Unit+CN=Alice/emailAddress=a@example.org" \
  -days 30 -addext "keyUsage=critical,digitalSignature,keyEncipherment" -outform DER -out "$work/rsa.der" 2>/dev/null
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$work/ec.key" \
  -subj "/CN=J\\, Smith \\+ Co/DC=example/DC=net" -days 30 -outform DER -out "$work/ec.der" 2>/dev/null
openssl req -x509 -key "$work/rsa.key" -subj "/CN=Old/O=Long ago" -set_serial 0x00ff00ff00ff00ff00ff \
  -days 36500 -outform DER -out "$work/long.der" 2>/dev/null
for k in rsa ec; do
  openssl pkcs8 -topk8 -nocrypt -in "$work/$k.key" -outform DER -out "$work/$k.p8" 2>/dev/null
  openssl pkcs8 -topk8 -v2 aes-128-cbc -passout pass:fuzz -in "$work/$k.key" -outform DER -out "$work/$k.ep8" 2>/dev/null
done
mkdir -p "$work/ca/newcerts" && : > "$work/ca/index.txt"
cat > "$work/ca.cnf" <<CNF
[ca]
default_ca = d
[d]
database = $work/ca/index.txt
new_certs_dir = $work/ca/newcerts
default_md = sha256
default_crl_days = 30
CNF
openssl req -x509 -new -key "$work/rsa.key" -subj "/CN=Fuzz CA" -days 30 -out "$work/ca.pem" 2>/dev/null
openssl ca -config "$work/ca.cnf" -gencrl -keyfile "$work/rsa.key" -cert "$work/ca.pem" -out "$work/crl.pem" 2>/dev/null &&
  openssl crl -in "$work/crl.pem" -outform DER -out "$work/crl.der" 2>/dev/null || true
for f in "$work"/*.der "$work"/*.p8 "$work"/*.ep8; do [ -s "$f" ] && seed "$f"; done

# DER shapes: a name, an algorithm identifier, times, a SET OF.
cat > "$work/name.cnf" <<'CNF'
asn1 = SEQUENCE:name
[name]
c = SET:c
cn = SET:cn
[c]
a = SEQUENCE:ca
[ca]
t = OID:countryName
v = PRINTABLESTRING:DE
[cn]
a = SEQUENCE:cna
b = SEQUENCE:oua
[cna]
t = OID:commonName
v = BMPSTRING:Bob
[oua]
t = OID:organizationalUnitName
v = T61STRING:Sales
CNF
openssl asn1parse -genconf "$work/name.cnf" -noout -out "$corpus/der/name" >/dev/null
printf '\x30\x09\x06\x05\x2b\x0e\x03\x02\x1a\x05\x00' > "$corpus/der/algorithm"
printf '\x17\x0d240229235958Z' > "$corpus/der/utctime"
printf '\x18\x0f21000101000000Z' > "$corpus/der/gentime"
printf '\x31\x06\x02\x01\x05\x02\x01\x07' > "$corpus/der/setof"
printf 'CN=Alice,O=Example\\, Inc.+OU=\\#1,1.2.3.4=#0403010203' > "$corpus/der/text"

# A target with a seed script of its own (fuzz/NAME.seed.sh CORPUS WORK)
# starts from those seeds instead; it finds WORK in $TREL_FUZZ_SEED_WORK and
# may add seeds of its own to $TREL_FUZZ_SEED_OUT before fuzzing starts.
here=$(cd "$(dirname "$0")" && pwd)
status=0
for target in "$build"/fuzz/*_fuzz; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  mkdir -p "$work/$name"
  seeds="$corpus/der"
  if [ -f "$here/$name.seed.sh" ]; then
    seeds="$corpus/$name"
    bash "$here/$name.seed.sh" "$seeds" "$work/$name-seed"
  fi
  echo "== $name for ${seconds}s"
  TREL_FUZZ_SEED_WORK="$work/$name-seed" TREL_FUZZ_SEED_OUT="$seeds" \
  "$target" -max_total_time="$seconds" -max_len=8192 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/$name/" "$work/$name" "$seeds" || status=1
done
exit $status
