#!/usr/bin/env python3
"""Writes the seed corpus of one fuzz target from the test fixtures.

usage: seeds.py TARGET FIXTURES_DIR CORPUS_DIR
"""
import hashlib
import pathlib
import sys
import zipfile

SEPARATOR = b"\n--folivo-entry--\n"


def files(root, *suffixes):
    return sorted(p for p in pathlib.Path(root).rglob("*") if p.suffix.lower() in suffixes)


def seeds(target, root):
    if target == "epub":
        for path in files(root, ".epub"):
            try:
                with zipfile.ZipFile(path) as z:
                    yield SEPARATOR.join(
                        n.encode() + b"\n" + z.read(n) for n in z.namelist() if not n.endswith("/")
                    )
            except zipfile.BadZipFile:
                pass
    elif target == "docx":
        for path in files(root, ".docx"):
            with zipfile.ZipFile(path) as z:
                yield z.read("word/document.xml")
    elif target == "text":
        for path in files(root, ".txt", ".md"):
            yield path.read_bytes()
    elif target == "mobi":
        for path in files(root, ".mobi", ".azw3"):
            yield path.read_bytes()
    elif target == "markup":
        for path in files(root, ".epub"):
            try:
                with zipfile.ZipFile(path) as z:
                    for n in z.namelist():
                        if n.lower().endswith((".xhtml", ".html", ".htm", ".opf", ".ncx")):
                            yield z.read(n)[:200000]
            except zipfile.BadZipFile:
                pass
        yield b"<!DOCTYPE html><svg><style>&lt;/style&gt;<p>x</p></style></svg><!-- a --!> b -->"
    elif target == "sse":
        yield (b"\x07data: {\"token\": \"Hel\"}\n\ndata: {\"token\": \"lo\"}\r\n"
               b"data: {\"meta\": {}}\r\rdata: {\"progress\": {\"kind\": \"searching\"}}\n")
        yield b"\x03data: {\"error\": \"busy\"}\n: comment\nevent: x\n"
    elif target == "json":
        for path in files(root, ".json"):
            yield path.read_bytes()
        yield (b'{"book": {"id": "user-0123456789abcdef", "title": "T", "author": "A"},'
               b' "chapters": [], "units": [], "pages": []}')


def main():
    target, root, corpus = sys.argv[1], sys.argv[2], pathlib.Path(sys.argv[3])
    corpus.mkdir(parents=True, exist_ok=True)
    count = 0
    for seed in seeds(target, root):
        (corpus / ("seed-" + hashlib.sha1(seed).hexdigest())).write_bytes(seed)
        count += 1
    print(f"{count} seeds for {target}")


if __name__ == "__main__":
    main()
