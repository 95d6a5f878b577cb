#!/bin/sh
# make_test_certs.sh FOLDER: the certificates the TLS tests trust and distrust, made afresh:
#   ca.pem                      the tests' own authority (trusted only where a test says so)
#   good.pem/.key               for localhost and 127.0.0.1, signed by ca.pem, valid now
#   wronghost.pem/.key          for wrong.example only, signed by ca.pem
#   otheraddress.pem/.key       for localhost and 127.0.0.2 (not 127.0.0.1), signed by ca.pem
#   selfsigned.pem/.key         for localhost, signed by itself
#   expired.pem/.key            for localhost, signed by ca.pem, valid only in 2020
#   renewed.pem/.key            selfsigned.pem made anew on the same key (another serial, other
#                               dates): its fingerprint differs, its key pin does not
#   fingerprints                NAME=SHA-256 fingerprint (AA:BB:...) of each server certificate
#   keypins                     NAME=sha256//base64 of the SHA-256 of each one's public key
set -eu
dir=$1
mkdir -p "$dir"
cd "$dir"
rm -rf ca-db && mkdir ca-db && : >ca-db/index.txt && echo 1000 >ca-db/serial

key() { openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$1.key" 2>/dev/null; }
ext() { printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$1"; }

key ca
openssl req -x509 -new -key ca.key -subj "/CN=Exchange Agent Test CA" -days 3650 \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
  -out ca.pem

# sign NAME SUBJECT-ALT-NAMES [ca options...]: NAME.pem signed by the tests' authority.
sign() {
  name=$1 san=$2
  shift 2
  key "$name"
  openssl req -new -key "$name.key" -subj "/CN=$name" -out "$name.csr"
  ext "$san" >"$name.ext"
  cat >ca-db/ca.cnf <<CNF
[ca]
default_ca = test
[test]
database = ca-db/index.txt
serial = ca-db/serial
new_certs_dir = ca-db
default_md = sha256
policy = anything
unique_subject = no
copy_extensions = none
[anything]
commonName = supplied
CNF
  openssl ca -batch -notext -config ca-db/ca.cnf -cert ca.pem -keyfile ca.key \
    -extfile "$name.ext" -in "$name.csr" -out "$name.pem" "$@" 2>/dev/null
  rm -f "$name.csr" "$name.ext"
}

sign good "DNS:localhost,IP:127.0.0.1" -days 3650
sign wronghost "DNS:wrong.example" -days 3650
sign otheraddress "DNS:localhost,IP:127.0.0.2" -days 3650
# openssl ca takes any dates it is given: a validity that ended years ago, without faking time.
sign expired "DNS:localhost,IP:127.0.0.1" -startdate 20200101000000Z -enddate 20200201000000Z

key selfsigned
openssl req -x509 -new -key selfsigned.key -subj "/CN=localhost" -days 3650 \
  -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -out selfsigned.pem
cp selfsigned.key renewed.key
openssl req -x509 -new -key renewed.key -subj "/CN=localhost" -days 3000 \
  -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -out renewed.pem

: >fingerprints
: >keypins
for name in good wronghost otheraddress expired selfsigned renewed; do
  printf '%s=%s\n' "$name" \
    "$(openssl x509 -in "$name.pem" -noout -fingerprint -sha256 | sed 's/^.*=//')" >>fingerprints
  # The way a user gets a key pin: the certificate's public key, as DER, hashed.
  printf '%s=sha256//%s\n' "$name" "$(openssl x509 -in "$name.pem" -noout -pubkey |
    openssl pkey -pubin -outform der | openssl dgst -sha256 -binary | openssl base64 -A)" >>keypins
done
