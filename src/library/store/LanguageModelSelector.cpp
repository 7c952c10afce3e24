#include "library/store/LanguageModelSelector.h"

#include "library/store/BookContentResponse.h"
#include "platform/LanguageDetector.h"
#include "platform/TextCount.h"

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

} // namespace

int characterCount(const QString &text) { return int(TextCount::graphemes(text)); }

QString textSample(const BookContentResponse &content)
{
    QList<Piece> pieces;
    if (content.pages && !content.pages->isEmpty()) {
        for (const BookPageText &page : *content.pages) {
            const QString text = normalized(page.text);
            pieces.append({ text, characterCount(text) });
        }
    } else {
        for (const Unit &unit : content.units) {
            const QString text = normalized(unit.text);
            pieces.append({ text, characterCount(text) });
        }
    }

    const int stopAbove = SampleLength - 1;
    QString sample;
    int length = 0;
    for (const Piece &piece : pieces) {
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
        for (const Piece &piece : pieces) {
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
