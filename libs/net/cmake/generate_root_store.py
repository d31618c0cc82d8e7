#!/usr/bin/env python3
"""Writes the compiled-in root store: every PEM certificate of a directory as a
DER byte array, sorted by file name. Fails when the directory is missing or
holds no certificate, so a build can never ship an empty trust set."""
import base64
import pathlib
import sys


def pem_blocks(text):
    begin, end = "-----BEGIN CERTIFICATE-----", "-----END CERTIFICATE-----"
    blocks = []
    rest = text
    while begin in rest:
        start = rest.index(begin) + len(begin)
        stop = rest.index(end, start)
        blocks.append(base64.b64decode("".join(rest[start:stop].split()), validate=True))
        rest = rest[stop + len(end):]
    return blocks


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
        for der in pem_blocks(path.read_text(encoding="ascii")):
            roots.append((path.stem, der))
    if not roots:
        sys.exit(f"root certificate directory {directory} holds no certificate")
    extras = []
    if extra:
        extra_path = pathlib.Path(extra)
        if not extra_path.is_file():
            sys.exit(f"extra trust anchor file {extra_path} is missing")
        extras = [(f"{extra_path.name}#{i}", der) for i, der in
                  enumerate(pem_blocks(extra_path.read_text(encoding="ascii")))]
        if not extras:
            sys.exit(f"extra trust anchor file {extra_path} holds no certificate")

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
