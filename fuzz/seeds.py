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
        yield b'<span><a href="#one">first<table>second<a href="#two">third'
        # A table's misplaced list items, headings and blocks inside what they close.
        yield b"<p><table><li>first</li></table>second"
        yield b"<p><span>first<table><div>second</div></table>third</span></p>"
        yield b"<h1><p>first<table><h2>second</table>third</p></h1>"
        yield b"<ul><li><div>first<table><li>second</table>third</div></ul>"
        yield b"<dl><dd>first<table><dt>second</table>third</dl>"
        yield b"<ruby>a<rt>first<table><rt>second</table>third</rt></ruby>"
        yield b"<!DOCTYPE html><p>first<table><tr><td>second</td></tr></table>third</p>"
    elif target == "sse":
        yield (b"\x07data: {\"token\": \"Hel\"}\n\ndata: {\"token\": \"lo\"}\r\n"
               b"data: {\"meta\": {}}\r\rdata: {\"progress\": {\"kind\": \"searching\"}}\n")
        yield b"\x03data: {\"error\": \"busy\"}\n: comment\nevent: x\n"
    elif target == "json":
        for path in files(root, ".json"):
            yield path.read_bytes()
        yield (b'{"book": {"id": "user-0123456789abcdef", "title": "T", "author": "A"},'
               b' "chapters": [], "units": [], "pages": []}')
    elif target in SERVICE_SEEDS:
        yield from SERVICE_SEEDS[target]


# Replies of the service as it sends them, one family per target.
FILE = (b'{"id": "f1", "bookId": "b1", "component": "original", "sha256": "'
        + b"a" * 64 + b'", "byteSize": 1200, "contentType": "application/epub+zip",'
        b' "createdAt": "2026-01-01T00:00:00.000Z", "updatedAt": "2026-01-01T00:00:00.000Z"}')
SERVICE_SEEDS = {
    "sync_records": [
        b'{"entities": [{"entityType": "book", "entityId": "b1", "revision": 3,'
        b' "payload": {"title": "T"}, "updatedAt": "2026-01-01T00:00:00.000Z",'
        b' "deletedAt": null}], "cursor": "c2", "hasMore": true, "serverTime": "2026-01-01T00:00:00Z"}',
        b'{"results": [{"mutationId": "m1", "status": "applied", "entity": {"entityType": "note",'
        b' "entityId": "n1", "revision": 1, "payload": {}}}], "cursor": "c3"}',
        b'{"enabled": true, "consentRequired": false, "storageUsedBytes": 10, "storageLimitBytes": 100}',
    ],
    "file_lists": [b'{"files": [' + FILE + b'], "vectors": {"model": "m", "dimensions": 3}}', FILE],
    "download_tickets": [
        b'{"url": "https://storage.example/files/abc?sig=1", "sha256": "' + b"b" * 64
        + b'", "byteSize": 1200}',
        b'{"url": "ftp://x", "sha256": 1, "byteSize": "2"}',
    ],
    "upload_parts": [
        b'{"id": "u1", "status": "pending", "partSize": 8388608, "parts": [{"partNumber": 1,'
        b' "url": "https://storage.example/u1/1", "etag": null}], "file": ' + FILE + b'}',
        b'{"uploadId": "u2", "key": "k", "parts": [{"partNumber": 1, "url": "https://s/1"}],'
        b' "uploadedParts": [{"partNumber": 1, "etag": "e", "size": 5}]}',
    ],
    "job_status": [
        b'{"id": "j1", "stage": "processing", "progress": 0.5, "overallProgress": 0.25,'
        b' "attempts": 1, "jobsAhead": 3, "digestKey": "k1"}',
        b'{"id": "j1", "stage": "failed", "failureCode": "cancelled"}',
        b'{"id": "j1", "stage": "queued", "jobsAhead": 12}',
        b'{"jobId": "j1", "uploadId": "u1", "error": "queue_full", "message": "busy"}',
    ],
    "trash_recovery": [
        b'{"bookId": "b1", "recovery": {"digest": {"downloadUrl": "https://s/p.folivo", "sha256": "'
        + b"c" * 64 + b'", "byteSize": 10}, "original": {"url": "https://s/o.epub", "fileName":'
        b' "o.epub", "sha256": "' + b"d" * 64 + b'", "byteSize": 20}}}',
        b'[{"bookId": "b1", "title": "T", "deletedAt": "2026-01-01T00:00:00Z", "purgeAt":'
        b' "2026-02-01T00:00:00Z", "hasDigest": true}]',
    ],
    "app_config": [
        b'{"linux": {"latest": "1.2.0", "min": "1.0.0", "notes": "n", "storeURL":'
        b' "https://example.org/folivo", "latestDirect": "1.2.1"}, "mac": null,'
        b' "changelog": [{"id": "c1", "version": "1.2.0", "date": "2026-01-01", "minVersion":'
        b' "1.0.0", "features": {"en": ["a"], "zh": ["b"]}}]}',
    ],
    "share_replies": [
        b'{"id": "s1", "threadId": "t1", "url": "https://folivo.example/s/s1", "title": "T",'
        b' "bookTitle": "B", "bookAuthor": "A", "locale": "en", "turnCount": 1, "createdAt":'
        b' "2026-01-01T00:00:00Z", "updatedAt": "2026-01-01T00:00:00Z"}',
        b'[{"id": "s1", "threadId": "t1", "url": "https://folivo.example/s/s1", "turnCount": 2}]',
        b'{"turnId": "u1", "question": "q", "answer": "a", "pdfPages": [1, 2]}',
    ],
}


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
