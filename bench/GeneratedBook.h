/*
 * Makes up a book's chapters in memory, as XHTML spine documents of words drawn at random from a
 * short list. The generator restarts from the same seed on every call, so equal arguments give an
 * equal book and timings stay comparable between runs.
 */
#pragma once

#include "reader/epub/EpubReaderBuilder.h"

#include <QRandomGenerator>
#include <QStringList>

namespace folivo::bench {

// A book of `chapters` chapters of about `bytesPerChapter` bytes of text.
inline QList<EpubReaderBuilder::SpineDoc> generatedBook(int chapters, int bytesPerChapter)
{
    static const QStringList words
        = QStringLiteral("the tide came over the flats at evening and gulls rose from the salt "
                         "marsh while the keeper walked the causeway with a lantern counting "
                         "posts that marked the channel through reeds where water ran quiet")
              .split(u' ');
    QRandomGenerator rng(1234);
    QList<EpubReaderBuilder::SpineDoc> docs;
    for (int c = 0; c < chapters; ++c) {
        QString body = QStringLiteral("<h1>Chapter %1</h1>\n").arg(c + 1);
        // The size is tested before a paragraph is added, and the heading and tags count towards
        // it, so a chapter may overshoot by part of a paragraph; at 0 it is the heading alone.
        while (body.size() < bytesPerChapter) {
            QString p = QStringLiteral("<p>");
            const int n = 40 + int(rng.bounded(80));
            for (int w = 0; w < n; ++w)
                p += words.at(int(rng.bounded(words.size()))) + u' ';
            body += p + QStringLiteral(".</p>\n");
        }
        docs.append({ QStringLiteral("EPUB/text/ch%1.xhtml").arg(c + 1, 3, 10, QLatin1Char('0')),
                      QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<html "
                                     "xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>c</"
                                     "title></head><body>")
                          + body + QStringLiteral("</body></html>") });
    }
    return docs;
}

} // namespace folivo::bench
