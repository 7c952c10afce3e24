#pragma once

// Books for the search tests: a real EPUB made by pandoc, imported as the
// application imports it, and small contents built in place.

#include "import/LocalEpubImporter.h"
#include "service/BookContentResponse.h"

#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTest>

#include <memory>

namespace folivo {

// The Lighthouse Keeper: three chapters ("The Arrival", "The Storm", "后记"),
// the last partly in Chinese.
inline std::shared_ptr<const BookContentResponse> importLighthouse()
{
    const auto result = LocalEpubImporter::importEpub(
        QStringLiteral(FOLIVO_FIXTURES_DIR "/epub/lighthouse-pandoc.epub"),
        QStringLiteral("The Lighthouse Keeper.epub"));
    if (!result)
        return nullptr;
    return std::make_shared<const BookContentResponse>(*result);
}

inline std::shared_ptr<const BookContentResponse>
bookOf(const QStringList &texts, const QString &format = QStringLiteral("txt"),
       const QString &id = QStringLiteral("user-00000000000000c1"))
{
    auto content = std::make_shared<BookContentResponse>();
    content->book.id = id;
    content->book.title = QStringLiteral("Built");
    content->book.format = format;
    Chapter chapter;
    chapter.id = QStringLiteral("c1");
    chapter.title = QStringLiteral("Only Chapter");
    content->chapters.append(chapter);
    for (qsizetype i = 0; i < texts.size(); ++i) {
        Unit unit;
        unit.uid = QStringLiteral("u%1").arg(i);
        unit.chapterId = i == 0 ? QStringLiteral("c1") : QStringLiteral("elsewhere");
        unit.order = i;
        unit.text = texts.at(i);
        content->units.append(unit);
    }
    return content;
}

// A PDF of `pages` pages that are pictures only, as a scanner makes them:
// no text layer.
inline void writeScannedPdf(const QString &path, int pages)
{
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::A6));
    writer.setResolution(72);
    QPainter painter(&writer);
    for (int i = 0; i < pages; ++i) {
        if (i > 0)
            writer.newPage();
        QImage scan(200, 280, QImage::Format_RGB32);
        scan.fill(QColor(0xf4, 0xee, 0xe0));
        QPainter ink(&scan);
        for (int line = 0; line < 12; ++line)
            ink.fillRect(20, 20 + line * 20, 150 - (line % 3) * 20, 6, Qt::darkGray);
        ink.end();
        painter.drawImage(QRect(10, 10, 200, 280), scan);
    }
}

} // namespace folivo
