/*
 * Turns text into a vector without any model: `words` splits it, and `embed` hashes each word to a
 * slot, adds or subtracts 1 there and scales the result to length 1. Nothing carries over between
 * calls.
 */
#include "DigestVectors.h"

#include <QSet>

#include <cmath>

namespace folivo::DigestVectors {

namespace {

// Code points outside these four ranges are not split singly; if they are letters they join runs.
bool isIdeograph(char32_t c)
{
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF)
        || (c >= 0x20000 && c <= 0x2A6DF) || (c >= 0xF900 && c <= 0xFAFF);
}

const QSet<QString> &functionWords()
{
    static const QSet<QString> words {
        "a",    "an",    "and",   "are",  "as",   "at",   "be",   "but",  "by",   "did",
        "do",   "does",  "for",   "from", "had",  "has",  "have", "he",   "her",  "his",
        "how",  "i",     "in",    "is",   "it",   "its",  "of",   "on",   "or",   "she",
        "that", "the",   "their", "them", "they", "this", "to",   "was",  "were", "what",
        "when", "where", "which", "who",  "why",  "with", "you",  "your",
    };
    return words;
}

quint64 fnv1a(const QByteArray &bytes)
{
    quint64 h = 14695981039346656037ULL;
    for (const char c : bytes) {
        // Going through `uchar` keeps bytes from 0x80 up from being sign-extended, which would
        // change the hash where `char` is signed.
        h ^= quint64(uchar(c));
        h *= 1099511628211ULL;
    }
    return h;
}

} // namespace

QStringList words(const QString &text)
{
    QStringList out;
    QString current;
    const auto flush = [&] {
        if (!current.isEmpty() && !functionWords().contains(current))
            out.append(current);
        current.clear();
    };
    // "It's page 12" gives "s", "page" and "12": the apostrophe ends "it", which is dropped.
    for (const char32_t c : QStringView(text).toUcs4()) {
        if (isIdeograph(c)) {
            flush();
            out.append(QString::fromUcs4(&c, 1));
        } else if (QChar::isLetterOrNumber(c)) {
            current.append(QString::fromUcs4(&c, 1).toLower());
        } else {
            flush();
        }
    }
    // A run that reaches the end of the text has no separator to flush it.
    flush();
    return out;
}

std::vector<float> embed(const QString &text, int dimension)
{
    std::vector<float> vector(size_t(std::max(dimension, 0)), 0.0f);
    if (dimension <= 0)
        return vector;
    for (const QString &word : words(text)) {
        // With dimension 8, a hash of 21 lands in slot 5 and adds 1, its top bit being clear.
        const quint64 h = fnv1a(word.toUtf8());
        // A sign from other bits of the hash, so words that share a slot
        // cancel out on average instead of adding up.
        vector[size_t(h % quint64(dimension))] += (h >> 63) ? -1.0f : 1.0f;
    }
    double norm = 0.0;
    for (const float v : vector)
        norm += double(v) * double(v);
    // The sum is also zero when words cancel out. Slots of 3 and 4 give a scale of 0.2, hence 0.6
    // and 0.8.
    if (norm > 0.0) {
        const float scale = float(1.0 / std::sqrt(norm));
        for (float &v : vector)
            v *= scale;
    }
    return vector;
}

} // namespace folivo::DigestVectors
