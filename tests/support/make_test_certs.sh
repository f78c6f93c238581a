#!/usr/bin/env bash
# Makes the certificates of the TLS tests in DIR with the openssl command:
#   ca.pem          a test CA (trusted by the tests through the CA file)
#   good.pem        localhost and 127.0.0.1, valid now, from the test CA
#   soon.pem        the same, ending in 10 days
#   expired.pem     ended in 2021
#   notyet.pem      valid from 2035
#   wronghost.pem   for wrong.example only
#   selfsigned.pem  localhost and 127.0.0.1, signed by itself
# Every certificate has the key server.key; good.pem also comes with the CA
# appended (goodchain.pem). Prints nothing on success; exit status 1 on failure.
set -euo pipefail
dir=${1:?usage: make_test_certs.sh DIR}
mkdir -p "$dir"
cd "$dir"
rm -rf ca.db && mkdir -p ca.db
: > ca.db/index.txt
echo 1000 > ca.db/serial
cat > ca.cnf <<'CNF'
[ca]
default_ca = test_ca
[test_ca]
dir = ca.db
database = ca.db/index.txt
serial = ca.db/serial
new_certs_dir = ca.db
certificate = ca.pem
private_key = ca.key
default_md = sha256
policy = anything
copy_extensions = copy
unique_subject = no
email_in_dn = no
[anything]
commonName = supplied
[server]
basicConstraints = CA:FALSE
keyUsage = digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
[v3_ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
CNF
quiet() { "$@" > /dev/null 2>&1 || { echo "make_test_certs: $* failed" >&2; "$@" >&2 || true; exit 1; }; }
ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
quiet openssl req -x509 "${ec[@]}" -keyout ca.key -out ca.pem -days 3650 -subj "/CN=Trevalo Test CA" \
  -config ca.cnf -extensions v3_ca
quiet openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:prime256v1 -out server.key
local_san="subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1"
# sign NAME CN SAN CA-ARGS...: a request for CN/SAN with server.key, signed by the test CA.
sign() {
  local name=$1 cn=$2 san=$3; shift 3
  quiet openssl req -new -key server.key -out "$name.csr" -subj "/CN=$cn" -addext "$san"
  quiet openssl ca -batch -config ca.cnf -extensions server -notext -in "$name.csr" -out "$name.pem" "$@"
  rm -f "$name.csr"
}
sign good localhost "$local_san" -days 365
sign soon localhost "$local_san" -days 10
sign expired localhost "$local_san" -startdate 20200101000000Z -enddate 20210101000000Z
sign notyet localhost "$local_san" -startdate 20350101000000Z -enddate 20360101000000Z
sign wronghost wrong.example "subjectAltName=DNS:wrong.example" -days 365
quiet openssl req -x509 -new -key server.key -out selfsigned.pem -days 365 -subj "/CN=localhost" \
  -addext "$local_san"
cat good.pem ca.pem > goodchain.pem
