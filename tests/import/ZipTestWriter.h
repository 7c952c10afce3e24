#pragma once

#include <QByteArray>
#include <QList>
#include <QtEndian>

#include <optional>
#include <zlib.h>

namespace folivo {

// Writes small ZIP archives for tests by hand, so a test can make exactly the
// archive it needs: stored or deflated entries, extra fields, and entries of
// many zeros that deflate to almost nothing (archive bombs), optionally with
// a declared size that lies.
namespace ZipTestWriter {

struct Entry
{
    Entry(QByteArray name, QByteArray data = {}, bool deflate = true, QByteArray extra = {})
        : name(std::move(name))
        , data(std::move(data))
        , deflate(deflate)
        , extra(std::move(extra))
    {
    }
    // An entry of `count` zero bytes, deflated: a few bytes in the archive.
    static Entry zeros(QByteArray name, qint64 count)
    {
        Entry e(std::move(name));
        e.zeroBytes = count;
        return e;
    }

    QByteArray name;
    QByteArray data;
    bool deflate = true;
    QByteArray extra; // the local header's extra field
    qint64 zeroBytes = 0; // when > 0, the entry holds this many zero bytes instead of data
};

namespace detail {
inline void put16(QByteArray &out, quint16 v)
{
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}
inline void put32(QByteArray &out, quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

struct Packed
{
    QByteArray bytes;
    quint32 crc = 0;
    quint64 size = 0;
};

inline Packed pack(const Entry &e)
{
    Packed p;
    p.crc = crc32(0, nullptr, 0);
    const bool zeros = e.zeroBytes > 0;
    const QByteArray zeroChunk = zeros ? QByteArray(1 << 20, '\0') : QByteArray();
    if (!e.deflate) {
        p.bytes = zeros ? QByteArray(e.zeroBytes, '\0') : e.data;
        p.crc = crc32(p.crc, reinterpret_cast<const Bytef *>(p.bytes.constData()),
                      uInt(p.bytes.size()));
        p.size = quint64(p.bytes.size());
        return p;
    }
    z_stream z {};
    deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    char out[1 << 16];
    auto feed = [&](const QByteArray &in, int flush) {
        p.crc = crc32(p.crc, reinterpret_cast<const Bytef *>(in.constData()), uInt(in.size()));
        p.size += quint64(in.size());
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.constData()));
        z.avail_in = uInt(in.size());
        do {
            z.next_out = reinterpret_cast<Bytef *>(out);
            z.avail_out = sizeof out;
            deflate(&z, flush);
            p.bytes.append(out, qsizetype(sizeof out - z.avail_out));
        } while (z.avail_out == 0);
    };
    if (zeros) {
        qint64 left = e.zeroBytes;
        while (left > 0) {
            const qint64 n = qMin<qint64>(left, zeroChunk.size());
            left -= n;
            feed(n == zeroChunk.size() ? zeroChunk : zeroChunk.left(n),
                 left > 0 ? Z_NO_FLUSH : Z_FINISH);
        }
    } else {
        feed(e.data, Z_FINISH);
    }
    deflateEnd(&z);
    return p;
}
} // namespace detail

inline QByteArray build(const QList<Entry> &entries)
{
    using namespace detail;
    QByteArray zip;
    QByteArray central;
    for (const Entry &e : entries) {
        const Packed p = pack(e);
        const quint32 size = quint32(p.size);
        const quint32 offset = quint32(zip.size());
        const quint16 method = e.deflate ? 8 : 0;
        put32(zip, 0x04034b50);
        put16(zip, 20);
        put16(zip, 0);
        put16(zip, method);
        put16(zip, 0);
        put16(zip, 0x21);
        put32(zip, p.crc);
        put32(zip, quint32(p.bytes.size()));
        put32(zip, size);
        put16(zip, quint16(e.name.size()));
        put16(zip, quint16(e.extra.size()));
        zip.append(e.name);
        zip.append(e.extra);
        zip.append(p.bytes);

        put32(central, 0x02014b50);
        put16(central, 20);
        put16(central, 20);
        put16(central, 0);
        put16(central, method);
        put16(central, 0);
        put16(central, 0x21);
        put32(central, p.crc);
        put32(central, quint32(p.bytes.size()));
        put32(central, size);
        put16(central, quint16(e.name.size()));
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put32(central, 0);
        put32(central, offset);
        central.append(e.name);
    }
    const quint32 centralOffset = quint32(zip.size());
    zip.append(central);
    put32(zip, 0x06054b50);
    put16(zip, 0);
    put16(zip, 0);
    put16(zip, quint16(entries.size()));
    put16(zip, quint16(entries.size()));
    put32(zip, quint32(central.size()));
    put32(zip, centralOffset);
    put16(zip, 0);
    return zip;
}

// The same archive of one entry, claiming `size` as the entry's size in
// both headers.
inline QByteArray withDeclaredSize(QByteArray zip, quint32 size)
{
    char b[4];
    qToLittleEndian(size, b);
    zip.replace(22, 4, b, 4);
    const qsizetype centralOffset = qFromLittleEndian<quint32>(zip.constData() + zip.size() - 6);
    zip.replace(centralOffset + 24, 4, b, 4);
    return zip;
}

} // namespace ZipTestWriter

} // namespace folivo
