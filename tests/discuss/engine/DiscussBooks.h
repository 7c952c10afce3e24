/*
 * Builds two small fixed books in memory and saves either of them as a library entry with an index
 * that counts as complete. reflowBook and pdfBook assemble a BookContentResponse from the unit and
 * chapter helpers; store takes such a value, derives the metadata and the chunks from it and
 * writes the files. The vectors are all zeros, so the index passes the completeness check but says
 * nothing about how texts relate.
 */
#pragma once

// Books stored as the library stores them (content, metadata and a current
// index), for the discussion view model's tests and benchmark.

#include "library/store/BookChunk.h"
#include "library/store/BookIOActor.h"
#include "library/store/LocalBookStore.h"
#include "library/store/VectorProgressSidecar.h"
#include "platform/Json.h"
#include "service/BookContentResponse.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <vector>

namespace folivo {

namespace DiscussBooks {

inline const QString modelId = QStringLiteral("gemini-embedding-001");
// Floats per chunk: store writes 6 * 768 = 4608 for the reflowed book and 12 * 768 = 9216 for the
// PDF.
constexpr int dim = 768;

// Replaces the whole file. The parent directory is made first because QFile does not create it; if
// that fails, the open fails too. A short write counts as failure.
inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    if (path.isEmpty())
        return false;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(bytes) == bytes.size();
}

// The order runs through the whole book and does not restart per chapter: u4, the first unit of
// ch-2, has order 3.
inline Unit unit(const QString &uid, const QString &chapterId, qint64 order, const QString &text)
{
    Unit u;
    u.uid = uid;
    u.chapterId = chapterId;
    u.order = order;
    u.text = text;
    return u;
}

// Only the PDF book passes a start page; reflowed chapters leave it empty.
inline Chapter chapter(const QString &id, const QString &title, qint64 order,
                       std::optional<qint64> pageStart = std::nullopt)
{
    Chapter c;
    c.id = id;
    c.title = title;
    c.order = order;
    c.pageStart = pageStart;
    return c;
}

// A reflowed book of two chapters: "Harbour" (units u1-u3) and "Whales"
// (u4-u6).
inline BookContentResponse reflowBook(const QString &bookId)
{
    BookContentResponse c;
    c.book.id = bookId;
    c.book.title = QStringLiteral("The Harbour Book");
    c.book.author = QStringLiteral("A. Writer");
    c.book.format = QStringLiteral("epub");
    c.book.modelId = modelId;
    c.book.renderMode = RenderMode::Reflow;
    c.chapters = { chapter(QStringLiteral("ch-1"), QStringLiteral("Harbour"), 0),
                   chapter(QStringLiteral("ch-2"), QStringLiteral("Whales"), 1) };
    c.units = { unit(QStringLiteral("u1"), QStringLiteral("ch-1"), 0,
                     QStringLiteral("The harbour was quiet at dawn.")),
                unit(QStringLiteral("u2"), QStringLiteral("ch-1"), 1,
                     QStringLiteral("Ishmael walked along the pier.")),
                unit(QStringLiteral("u3"), QStringLiteral("ch-1"), 2,
                     QStringLiteral("Ships rocked in the grey water.")),
                unit(QStringLiteral("u4"), QStringLiteral("ch-2"), 3,
                     QStringLiteral("The white whale rose from the sea.")),
                unit(QStringLiteral("u5"), QStringLiteral("ch-2"), 4,
                     QStringLiteral("Ahab watched the whale in silence.")),
                unit(QStringLiteral("u6"), QStringLiteral("ch-2"), 5,
                     QStringLiteral("The crew feared the whale.")) };
    return c;
}

// A PDF book of twelve pages with text, except page 7 (a scanned page).
inline BookContentResponse pdfBook(const QString &bookId)
{
    BookContentResponse c;
    c.book.id = bookId;
    c.book.title = QStringLiteral("The Ledger");
    c.book.author = QStringLiteral("B. Clerk");
    c.book.format = QStringLiteral("pdf");
    c.book.modelId = modelId;
    c.book.renderMode = RenderMode::Pdf;
    c.chapters = { chapter(QStringLiteral("p-1"), QStringLiteral("Accounts"), 0, 1),
                   chapter(QStringLiteral("p-2"), QStringLiteral("Ledgers"), 1, 6) };
    QList<BookPageText> pages;
    for (int p = 1; p <= 12; ++p) {
        BookPageText page;
        page.page = p;
        // The scanned page has empty text but still gets a page, a unit and a chunk, so the page
        // numbers have no gap.
        page.text = p == 7
            ? QString()
            : QStringLiteral("Page %1 speaks of ledgers and accounts number %1.").arg(p);
        // The only page with wording of its own, so a search for the lighthouse can match one
        // page.
        if (p == 9)
            page.text = QStringLiteral("Page 9 tells of the lighthouse keeper and his lamp.");
        pages.append(page);
        // The split agrees with the chapters' start pages 1 and 6: page 6 becomes pu6 in p-2 with
        // order 5.
        c.units.append(unit(QStringLiteral("pu%1").arg(p),
                            p < 6 ? QStringLiteral("p-1") : QStringLiteral("p-2"), p - 1,
                            page.text));
    }
    c.pages = pages;
    return c;
}

// Stores the content, its metadata and a complete index of the current
// chunker, so the book counts as digested.
inline bool store(const BookContentResponse &c)
{
    const QString id = c.book.id;
    if (!writeFile(LocalBookStore::contentPath(id), Json::toBytes(c)))
        return false;
    LocalBookStore::saveMeta(LocalBookStore::buildMeta(c));
    QList<BookChunk> chunks;
    // Only pdfBook sets pages, so their presence picks the chunk shape: page 7 of book "b" gets
    // the id "b-p7" and no chapter or unit, while unit u4 gets "b-u4" with both.
    if (c.pages) {
        for (const BookPageText &p : *c.pages)
            chunks.append(BookChunk { id + QStringLiteral("-p%1").arg(p.page), p.page, p.text,
                                      std::nullopt, std::nullopt, std::nullopt });
    } else {
        for (const Unit &u : c.units)
            chunks.append(BookChunk { id + QStringLiteral("-") + u.uid, u.order, u.text,
                                      std::nullopt, u.chapterId, u.uid });
    }
    // One vector per chunk, in a single flat array; the count is widened before the
    // multiplication.
    const std::vector<float> vectors(size_t(chunks.size()) * dim, 0.0f);
    LocalBookStore::VectorProgressSidecar sidecar;
    sidecar.completedChunks = chunks.size();
    sidecar.totalChunks = chunks.size();
    sidecar.chunkerVersion = QString::fromUtf16(LocalBookStore::CurrentChunkerVersion);
    sidecar.completed = true;
    // Stops at the first failed write. The last term asks the store itself, so true means that the
    // index is accepted and not merely written.
    return writeFile(LocalBookStore::chunksPath(id, modelId), BookChunk::listToJson(chunks))
        && writeFile(LocalBookStore::vectorsPath(id, modelId), BookIOActor::vectorBytes(vectors))
        && writeFile(LocalBookStore::vectorProgressPath(id, modelId), Json::toBytes(sidecar))
        && LocalBookStore::hasCurrentVectorIndex(id);
}

} // namespace DiscussBooks

} // namespace folivo
