#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into fuzz/corpus/<target>/seed-*.

JSON seeds come from the reader tests' documents plus a few complete ones; archives are
made by Info-ZIP zip, 7-Zip and a small writer here (for Zstandard and XZ, which those
tools do not write into zip); decoder seeds are the raw compressed streams. Seeds stay
small so that they can be committed. Run again after changing it; regression inputs
(crash-*, leak-*, timeout-*) beside the seeds are kept.
"""
import bz2
import os
import lzma
import pathlib
import re
import shutil
import struct
import subprocess
import tempfile
import zlib

ROOT = pathlib.Path(__file__).resolve().parent
CORPUS = ROOT / "corpus"
TESTS = ROOT.parent / "tests"

FIXED_TIME = 1700000000

CONTENT = [
    b"",
    b"hello\n",
    b"abcabcabcabcabcabcabcabcabcabcabcabc" * 8,
    bytes(range(256)) * 2,
    (b"Orvik project file " * 40) + bytes(range(64)),
]


def write_seeds(target, seeds):
    folder = CORPUS / target
    folder.mkdir(parents=True, exist_ok=True)
    for old in folder.glob("seed-*"):
        old.unlink()
    for index, seed in enumerate(seeds):
        (folder / f"seed-{index:03}").write_bytes(seed)


# -- JSON documents -------------------------------------------------------------------

def test_documents():
    text = (TESTS / "src/downloader/api_formats_test.cpp").read_text()
    found = []
    for literal in re.findall(r'R"\((.*?)\)"', text, flags=re.S):
        if literal[:1] in "{[":
            found.append(literal.encode())
    return found


MANIFESTS = [
    b'{"project":"demo","version":"1.0","files":[]}',
    b'{"project":"demo","version":"1.0","files":[{"path":"bin/game.exe","sha256":"'
    + b"ab" * 32 + b'","size":18446744073709551615},["data.zip","00",0]]}',
    b' \t\r\n["p","v",[{"size":3,"x":{"a":[1,2.5e3,true,false,null]},"sha256":"cd","path":"f\\u00e9\\ud83d\\ude00"}]] ',
]

DIFFS = [
    b'{"from":"1.0","to":"1.1","diff":{"added":[],"modified":[],"removed":[],"unchangedCount":0,"downloadSize":0}}',
    b'{"from":"1.0","to":"1.1","diff":{"added":[{"path":"a","sha256":"' + b"cd" * 32
    + b'","size":5}],"modified":[["b","ef",7]],"removed":["old/c.txt"],"unchangedCount":3,"downloadSize":12}}',
    b'["1.0","1.1",[[],[],["x"],18446744073709551615,1]]',
]

OFFERS = [
    b'{"version":"0.0.9","notes":"Faster downloads","pub_date":"2024-05-01T12:00:00Z",'
    b'"url":"http://127.0.0.1:1/orvik","signature":"c2ln"}',
    b'{"version":"1.0.0-beta.1+build","notes":null,"url":"u","signature":"s","extra":{"a":[1,2.5e3,true,false,null]}}',
    b'{"version":"0.0.7","url":"u","signature":"s"}',
    b'{"version":"0.0.9","url":"u","signature":"s","notes":"old","notes":"new","version":"0.1.0"}',
    b'{"version":9,"url":"u","signature":"s"}',
    b'{"x":' + b"[" * 140 + b"]" * 140 + b',"version":"9.9.9","url":"u","signature":"s"}',
    b'["0.0.9"]',
    b'{"version":"v\u00e9","url":"\ud83d\ude00","signature":"s"}',
]

ARGS = [
    b'\x00{"zipPath":"/tmp/a.zip","destDir":"/tmp/out"}',
    b'\x00{"pid":4294967295,"exePath":"game.exe"}',
    b'\x00{"pid":-1,"exeMap":{"a":"game.exe","b":"x"}}',
    b'\x00{"pid":1.5,"exeMap":{"a":5},"":null}',
    b'\x00["zipPath","destDir"]',
    b"\x01binary payload",
]

# -- zip archives ---------------------------------------------------------------------

def run(command, folder):
    subprocess.run(command, cwd=folder, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def tool_archives():
    archives = []
    with tempfile.TemporaryDirectory() as work:
        folder = pathlib.Path(work)
        (folder / "dir/sub").mkdir(parents=True)
        (folder / "hello.txt").write_bytes(CONTENT[1])
        (folder / "dir/sub/data.bin").write_bytes(CONTENT[4])
        (folder / "dir/repeat.txt").write_bytes(CONTENT[2])
        (folder / "run.sh").write_bytes(b"#!/bin/sh\necho hi\n")
        (folder / "run.sh").chmod(0o755)
        files = ["hello.txt", "dir", "dir/sub", "dir/sub/data.bin", "dir/repeat.txt", "run.sh"]
        commands = {
            "zip-deflate.zip": ["zip", "-q", "-X"],
            "zip-stored.zip": ["zip", "-q", "-0"],
            "zip-bzip2.zip": ["zip", "-q", "-Z", "bzip2"],
            "7z-deflate64.zip": ["7z", "a", "-tzip", "-mm=Deflate64"],
            "7z-lzma.zip": ["7z", "a", "-tzip", "-mm=LZMA"],
            "7z-bzip2.zip": ["7z", "a", "-tzip", "-mm=BZip2"],
        }
        for name, command in commands.items():
            for file in files:  # the same archives on every run: reading moves the access time
                os.utime(folder / file, (FIXED_TIME, FIXED_TIME))
            run(command + [name] + files, folder)
            archives.append((name, (folder / name).read_bytes()))
        run(["ln", "-s", "hello.txt", "link"], folder)
        os.utime(folder / "link", (FIXED_TIME, FIXED_TIME), follow_symlinks=False)
        run(["zip", "-q", "-X", "-y", "links.zip", "link", "hello.txt"], folder)
        archives.append(("links.zip", (folder / "links.zip").read_bytes()))
    return archives


def local_entries(archive):
    """(method, flags, compressed bytes) of each entry of an archive, from its local headers."""
    entries = []
    at = 0
    while archive[at:at + 4] == b"PK\x03\x04":
        flags, method = struct.unpack_from("<HH", archive, at + 6)
        size, = struct.unpack_from("<I", archive, at + 18)
        name_length, extra_length = struct.unpack_from("<HH", archive, at + 26)
        start = at + 30 + name_length + extra_length
        if flags & 8:
            # Sizes follow the data: take them from the central directory instead.
            return entries
        entries.append((method, flags, archive[start:start + size]))
        at = start + size
    return entries


def zstd(data):
    return subprocess.run(["zstd", "-q", "-c", "-19"], input=data, check=True, capture_output=True).stdout


def zip_lzma(data):
    """LZMA as zip stores it: version, properties size, properties, raw LZMA1 stream (which
    ends with its end marker; a decoder told the size stops before it)."""
    alone = lzma.compress(data, format=lzma.FORMAT_ALONE, preset=6)
    return b"\x10\x02\x05\x00" + alone[:5] + alone[13:]


def build_zip(entries, zip64=False, comment=b"", prefix=b""):
    """entries: (name, content, method, compressed, flags, made_by, external)."""
    body = bytearray(prefix)
    central = bytearray()
    for name, content, method, compressed, flags, made_by, external in entries:
        crc = zlib.crc32(content)
        offset = len(body)
        extra = b""
        sizes = (len(compressed), len(content))
        if zip64:
            extra = struct.pack("<HHQQ", 1, 16, len(content), len(compressed))
            sizes = (0xFFFFFFFF, 0xFFFFFFFF)
        body += struct.pack("<IHHHHHIIIHH", 0x04034B50, 45 if zip64 else 20, flags, method, 0, 0x21,
                            crc, sizes[0], sizes[1], len(name), len(extra)) + name + extra + compressed
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, made_by, 45 if zip64 else 20, flags,
                               method, 0, 0x21, crc, sizes[0], sizes[1], len(name), len(extra), 0,
                               0, 0, external, offset) + name + extra
    directory_offset = len(body) - len(prefix)
    body += central
    count = len(entries)
    if zip64:
        record_offset = len(body) - len(prefix)
        body += struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, count, count, len(central),
                            directory_offset)
        body += struct.pack("<IIQI", 0x07064B50, 0, record_offset, 1)
        body += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
                            len(comment)) + comment
    else:
        body += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, len(central), directory_offset,
                            len(comment)) + comment
    return bytes(body)


def entry(name, content, method=0, compressed=None, flags=0, made_by=0x0314, external=0o100644 << 16):
    if compressed is None:
        if method == 0:
            compressed = content
        elif method == 8:
            compressor = zlib.compressobj(9, zlib.DEFLATED, -15)
            compressed = compressor.compress(content) + compressor.flush()
        elif method == 12:
            compressed = bz2.compress(content, 9)
        elif method == 14:
            compressed = zip_lzma(content)
            flags |= 2
        elif method == 93:
            compressed = zstd(content)
        elif method == 95:
            compressed = lzma.compress(content, format=lzma.FORMAT_XZ)
    return (name.encode() if isinstance(name, str) else name, content, method, compressed, flags, made_by,
            external)


def overlapping_zip(name, content, count):
    """A zip bomb's layout: `count` directory records of one name, all pointing at one local header."""
    single = build_zip([entry(name, content, 8)])
    directory_offset, = struct.unpack_from("<I", single, len(single) - 6)
    record = single[directory_offset:len(single) - 22]
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, len(record) * count, directory_offset, 0)
    return single[:directory_offset] + record * count + end


def written_archives():
    every_method = [entry(f"m{method}.bin", CONTENT[4], method) for method in (0, 8, 12, 14, 93, 95)]
    hostile = [
        entry("../evil.txt", b"x"), entry("/abs/file", b"y"), entry("C:\\x\\y", b"z"),
        entry("up/escape.txt", b"through a link"), entry("gone", b"dangling"), entry("a\\b\\", b"w"),
        entry("dir/", b"", external=0o40755 << 16), entry("..", b""), entry("../", b""),
        entry("name\0hidden", b"n"), entry("\\\\server\\share\\f", b"s"), entry("\\\\?\\C:\\v", b"v"),
    ]
    return [
        ("written-methods.zip", build_zip(every_method)),
        ("written-zip64.zip", build_zip(every_method[:3], zip64=True)),
        ("written-prefixed.zip", build_zip(every_method[:2], comment=b"a comment", prefix=b"MZ stub" * 8)),
        ("written-hostile.zip", build_zip(hostile)),
        ("written-encrypted.zip", build_zip([entry("secret", b"s", flags=1)])),
        ("written-unsupported.zip", build_zip([entry("ok", b"o"), entry("ppmd", b"p", 98, b"\0" * 8)])),
        ("written-bad-crc.zip", build_zip([entry("crc", b"c")]).replace(struct.pack("<I", zlib.crc32(b"c")),
                                                                        b"\0\0\0\0")),
        ("written-empty.zip", build_zip([])),
        ("written-overlapping.zip", overlapping_zip("zeros.bin", b"\0" * 65536, 8)),
        ("written-local-name.zip", build_zip([entry("readme.txt", b"r"), entry("b", b"b")]).replace(
            b"readme.txt", b"othername!", 1)),
    ]


def decoder_seeds(archives):
    """Raw streams per method, taken from the archives and made here."""
    by_method = {}
    for _, archive in archives:
        for method, flags, compressed in local_entries(archive):
            if compressed:
                by_method.setdefault(method, []).append((flags, compressed))
    seeds = {}
    seeds["deflate64_decoder_fuzz"] = [b"\x07" + c for _, c in by_method.get(9, [])]
    deflate = []
    for content in CONTENT:
        compressor = zlib.compressobj(9, zlib.DEFLATED, -15)
        deflate.append(b"\x05" + compressor.compress(content) + compressor.flush())
    seeds["deflate_decoder_fuzz"] = deflate + [b"\x09" + c for _, c in by_method.get(8, [])][:4]
    # Deflate streams are valid deflate64 streams as long as they use no length-258 code.
    seeds["deflate64_decoder_fuzz"] += deflate[:3]
    seeds["bzip2_decoder_fuzz"] = [b"\x03" + bz2.compress(c) for c in CONTENT]
    seeds["xz_decoder_fuzz"] = [b"\x11" + lzma.compress(c, format=lzma.FORMAT_XZ) for c in CONTENT[:4]]
    seeds["zstd_decoder_fuzz"] = [b"\x02" + zstd(c) for c in CONTENT] + [b"\x02" + zstd(b"a") + zstd(b"b")]
    lzma_seeds = []
    for content in CONTENT:
        for end_marker in (True, False):
            header = b"\x04" + bytes([1 if end_marker else 0]) + struct.pack("<I", len(content))[:3]
            lzma_seeds.append(header + zip_lzma(content))
    seeds["lzma_decoder_fuzz"] = lzma_seeds
    return seeds


def main():
    documents = test_documents()
    write_seeds("manifest_fuzz", MANIFESTS + documents)
    write_seeds("diff_response_fuzz", DIFFS + documents)
    write_seeds("update_offer_fuzz", OFFERS)
    write_seeds("args_fuzz", ARGS)
    archives = tool_archives() + written_archives()
    write_seeds("zip_archive_fuzz", [a for _, a in archives])
    write_seeds("extract_fuzz", [a for _, a in archives])
    for target, seeds in decoder_seeds(archives).items():
        write_seeds(target, seeds)


if __name__ == "__main__":
    main()
