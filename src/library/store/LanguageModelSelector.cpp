#include "library/store/LanguageModelSelector.h"

#include "platform/LanguageDetector.h"
#include "platform/TextCount.h"
#include "service/BookContentResponse.h"

namespace folivo {

namespace LanguageModelSelector {

namespace {

constexpr int LongPiece = 120;
constexpr int EnoughSample = 500;

// Every white-space or line-end character becomes one space; runs stay runs.
QString normalized(const QString &piece)
{
    QString out = piece;
    for (QChar &c : out) {
        if (c.isSpace())
            c = QLatin1Char(' ');
    }
    return out;
}

struct Piece
{
    QString text;
    int length;
};

// The book's pieces (its page texts, else its units), each normalised and
// counted only when the sample reaches it: a sample of 4000 characters must
// not cost a walk over the whole book.
class Pieces
{
public:
    explicit Pieces(const BookContentResponse &content)
        : m_pages(content.pages && !content.pages->isEmpty() ? &*content.pages : nullptr)
        , m_units(content.units)
    {
    }

    qsizetype size() const { return m_pages ? m_pages->size() : m_units.size(); }
    const QString &raw(qsizetype i) const
    {
        return m_pages ? m_pages->at(i).text : m_units.at(i).text;
    }
    Piece at(qsizetype i) const
    {
        const QString text = normalized(raw(i));
        return { text, characterCount(text) };
    }

private:
    const QList<BookPageText> *m_pages;
    const QList<Unit> &m_units;
};

} // namespace

int characterCount(const QString &text) { return int(TextCount::graphemes(text)); }

QString textSample(const BookContentResponse &content)
{
    const Pieces pieces(content);
    const int stopAbove = SampleLength - 1;
    QString sample;
    int length = 0;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        // Normalising keeps the code units, and a text never has more
        // characters than code units: a shorter piece is never a long one.
        if (pieces.raw(i).size() < LongPiece)
            continue;
        const Piece piece = pieces.at(i);
        if (piece.length < LongPiece)
            continue;
        sample += piece.text + QLatin1Char(' ');
        length += piece.length + 1;
        if (length > stopAbove)
            break;
    }
    if (length < EnoughSample) {
        sample.clear();
        length = 0;
        for (qsizetype i = 0; i < pieces.size(); ++i) {
            const Piece piece = pieces.at(i);
            sample += piece.text + QLatin1Char(' ');
            length += piece.length + 1;
            if (length > stopAbove)
                break;
        }
    }
    return length > SampleLength ? TextCount::prefixGraphemes(sample, SampleLength) : sample;
}

QString modelForLanguage(const QString &language)
{
    if (language == QLatin1String("zh-Hans") || language == QLatin1String("zh-Hant")
        || language.startsWith(QLatin1String("zh")))
        return QString::fromUtf16(ChineseModel);
    if (language == QLatin1String("en"))
        return QString::fromUtf16(EnglishModel);
    return QString::fromUtf16(FallbackModel);
}

Selection select(const QString &sample, const LanguageDetector &recogniser)
{
    const QList<LanguageHypothesis> hypotheses = recogniser.hypotheses(sample, 1);
    if (hypotheses.isEmpty() || hypotheses.first().probability < MinimumProbability)
        return { std::nullopt, QString::fromUtf16(FallbackModel) };
    const QString language = hypotheses.first().language;
    return { language, modelForLanguage(language) };
}

Selection select(const QString &sample)
{
    const LanguageDetector recogniser;
    return select(sample, recogniser);
}

} // namespace LanguageModelSelector

} // namespace folivo
