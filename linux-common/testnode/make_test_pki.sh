#!/usr/bin/env bash
# Makes the certificates the 112 TLS tests need, in folder $1:
#   ca.pem ca.key       a test CA
#   server.pem          certificate (SAN IP:127.0.0.1, DNS:localhost) + key
#   client.pem          client certificate (clientAuth) + key
#   expired.pem         server certificate valid only in January 2020 + key
#   wronghost.pem       server certificate for other.example only + key
#   other-ca.pem        a second CA that signed none of them
set -euo pipefail
dir=$1
mkdir -p "$dir"
cd "$dir"
q() { openssl "$@" >/dev/null 2>&1; }

q req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 30 -subj "/CN=Korda Test CA"
q req -x509 -newkey rsa:2048 -nodes -keyout other-ca.key -out other-ca.pem -days 30 -subj "/CN=Other Test CA"

sign() {  # name, subject, extensions
  q req -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "$2"
  printf '%b' "$3" > "$1.ext"
  q x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -out "$1.crt" -days 30 -extfile "$1.ext"
  cat "$1.crt" "$1.key" > "$1.pem"
}
sign server "/CN=localhost" "subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n"
sign client "/CN=korda-client" "extendedKeyUsage=clientAuth\n"
sign wronghost "/CN=other.example" "subjectAltName=DNS:other.example\nextendedKeyUsage=serverAuth\n"

# x509 -req has no start date: the expired one goes through "openssl ca".
mkdir -p ca-db
: > ca-db/index.txt
echo 1000 > ca-db/serial
cat > ca.cnf <<CNF
[ca]
default_ca = test
[test]
database = ca-db/index.txt
new_certs_dir = ca-db
serial = ca-db/serial
default_md = sha256
policy = anything
copy_extensions = copy
[anything]
commonName = supplied
CNF
q req -newkey rsa:2048 -nodes -keyout expired.key -out expired.csr -subj "/CN=localhost" \
  -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" -addext "extendedKeyUsage=serverAuth"
q ca -batch -config ca.cnf -cert ca.pem -keyfile ca.key -in expired.csr -out expired.crt \
  -startdate 20200101000000Z -enddate 20200102000000Z
cat expired.crt expired.key > expired.pem
chmod 600 ./*.key ./*.pem
echo "pki ready in $dir"
