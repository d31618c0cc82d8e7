#!/usr/bin/env python3
"""Writes the compiled-in root store: every PEM certificate of a directory as a
DER byte array, sorted by file name, and those of an optional extra anchor
file. Each certificate is parsed here, by the same OpenSSL the program links,
so a build fails on a set it could not use: a missing or empty directory, a
file without a certificate, a damaged block or bytes that are no
certificate. A broken set that built would fail every provider connection
at run time instead."""
import base64
import binascii
import pathlib
import ssl
import sys

BEGIN, END = "-----BEGIN CERTIFICATE-----", "-----END CERTIFICATE-----"


def der_element_length(der):
    """The length of the DER element that starts `der` (tag, length and
    contents), or None when no definite length can be read."""
    if len(der) < 2:
        return None
    first = der[1]
    if first < 0x80:
        return 2 + first
    count = first & 0x7F
    if count == 0 or count > 4 or len(der) < 2 + count:
        return None
    return 2 + count + int.from_bytes(der[2:2 + count], "big")


def check_certificate(der, where):
    # One certificate and nothing after it: OpenSSL's loader would take a
    # certificate followed by stray bytes, the program's own parser not.
    if not der or der[0] != 0x30 or der_element_length(der) != len(der):
        sys.exit(f"{where}: the block is not one DER certificate")
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    try:
        context.load_verify_locations(cadata=der)
    except (ssl.SSLError, ValueError) as error:
        sys.exit(f"{where}: the certificate does not parse ({error})")
    if context.cert_store_stats().get("x509") != 1:
        sys.exit(f"{where}: the block does not hold exactly one certificate")


def pem_certificates(path):
    try:
        text = path.read_text(encoding="ascii")
    except (OSError, UnicodeDecodeError) as error:
        sys.exit(f"{path}: unreadable ({error})")
    certificates = []
    rest = text
    while BEGIN in rest:
        start = rest.index(BEGIN) + len(BEGIN)
        stop = rest.find(END, start)
        if stop < 0:
            sys.exit(f"{path}: certificate block {len(certificates)} has no end line")
        where = f"{path}: certificate block {len(certificates)}"
        try:
            der = base64.b64decode("".join(rest[start:stop].split()), validate=True)
        except binascii.Error:
            sys.exit(f"{where}: the block is not base64")
        check_certificate(der, where)
        certificates.append(der)
        rest = rest[stop + len(END):]
    if not certificates:
        sys.exit(f"{path} holds no certificate")
    return certificates


def c_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: generate_root_store.py <certificate directory> <extra PEM file or ''> <output>")
    directory, extra, output = pathlib.Path(sys.argv[1]), sys.argv[2], pathlib.Path(sys.argv[3])
    if not directory.is_dir():
        sys.exit(f"root certificate directory {directory} is missing")
    roots = []
    for path in sorted(directory.glob("*.crt"), key=lambda p: p.name):
        for der in pem_certificates(path):
            roots.append((path.stem, der))
    if not roots:
        sys.exit(f"root certificate directory {directory} holds no certificate")
    extras = []
    if extra:
        extra_path = pathlib.Path(extra)
        if not extra_path.is_file():
            sys.exit(f"extra trust anchor file {extra_path} is missing")
        extras = [(f"{extra_path.name}#{i}", der) for i, der in enumerate(pem_certificates(extra_path))]

    lines = ["// Generated at build time; do not edit.",
             '#include "root_store_data.hpp"', "",
             "namespace torvelane::net::detail {", "namespace {"]
    for group, entries in (("root", roots), ("extra", extras)):
        for index, (_, der) in enumerate(entries):
            body = ",".join(str(b) for b in der)
            lines.append(f"constexpr unsigned char k_{group}_{index}[] = {{{body}}};")
    lines.append("}  // namespace")
    for group, entries, name in (("root", roots, "kMozillaRoots"), ("extra", extras, "kExtraAnchors")):
        lines.append(f"constexpr EmbeddedCertificate {name}_storage[] = {{")
        for index, (label, der) in enumerate(entries):
            lines.append(f"  {{{c_string(label)}, k_{group}_{index}, {len(der)}}},")
        if not entries:
            lines.append('  {"", nullptr, 0},')
        lines.append("};")
        lines.append(f"const std::span<const EmbeddedCertificate> {name}{{{name}_storage, {len(entries)}}};")
    lines.append("}  // namespace torvelane::net::detail")
    output.parent.mkdir(parents=True, exist_ok=True)
    text = "\n".join(lines) + "\n"
    if not output.exists() or output.read_text() != text:
        output.write_text(text)


if __name__ == "__main__":
    main()
