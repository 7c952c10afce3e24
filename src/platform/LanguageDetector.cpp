#include "platform/LanguageDetector.h"

// cld2's header uses FILE without including <cstdio>.
#include <cstdio>

#include <cld2/public/compact_lang_det.h>
#include <cld2/public/encodings.h>

#include <algorithm>

namespace folivo {

LanguageDetector::~LanguageDetector() = default;

QString LanguageDetector::platformCode(const QString &cld2Code)
{
    if (cld2Code.isEmpty() || cld2Code == QLatin1String("un")
        || cld2Code.startsWith(QLatin1String("xx-")))
        return {};
    if (cld2Code == QLatin1String("zh"))
        return QStringLiteral("zh-Hans");
    if (cld2Code == QLatin1String("iw"))
        return QStringLiteral("he");
    if (cld2Code == QLatin1String("jw"))
        return QStringLiteral("jv");
    return cld2Code;
}

double LanguageDetector::probabilityFor(int percent, bool reliable)
{
    const double share = std::clamp(percent, 0, 100) / 100.0;
    // An unreliable answer stays ordered by its share but under one half.
    return reliable ? share : share * 0.49;
}

QString LanguageDetector::detectableText(const QString &text)
{
    // cld2 stops at the first character it does not take as interchange text
    // (a control byte, a noncharacter such as U+FFFE) and then reports
    // nothing at all, so one stray byte would hide a whole book's language.
    QString clean;
    clean.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < n && text.at(i + 1).isLowSurrogate()) {
            const char32_t code = QChar::surrogateToUcs4(c, text.at(i + 1));
            if (!QChar::isNonCharacter(code)) {
                clean.append(c);
                clean.append(text.at(i + 1));
            }
            ++i;
            continue;
        }
        if (c.isSurrogate() || c.isNonCharacter())
            continue;
        clean.append(c.category() == QChar::Other_Control ? QChar(u' ') : c);
    }
    return clean;
}

QList<LanguageHypothesis> LanguageDetector::hypotheses(const QString &text, int maxCount) const
{
    QList<LanguageHypothesis> result;
    if (maxCount <= 0 || text.isEmpty())
        return result;

    const QByteArray utf8 = detectableText(text).toUtf8();
    CLD2::CLDHints hints = { nullptr, nullptr, CLD2::UNKNOWN_ENCODING, CLD2::UNKNOWN_LANGUAGE };
    // cld2 leaves these untouched when it gives up on the text.
    CLD2::Language languages[3]
        = { CLD2::UNKNOWN_LANGUAGE, CLD2::UNKNOWN_LANGUAGE, CLD2::UNKNOWN_LANGUAGE };
    int percents[3] = { 0, 0, 0 };
    double scores[3] = { 0, 0, 0 };
    int textBytes = 0;
    bool reliable = false;
    int validPrefix = int(utf8.size());
    CLD2::ExtDetectLanguageSummaryCheckUTF8(utf8.constData(), int(utf8.size()), true, &hints, 0,
                                            languages, percents, scores, nullptr, &textBytes,
                                            &reliable, &validPrefix);
    // A text cld2 did not read to its end gave no answer.
    if (validPrefix < int(utf8.size()))
        return result;
    for (int i = 0; i < 3 && result.size() < maxCount; ++i) {
        const QString code = platformCode(QString::fromLatin1(CLD2::LanguageCode(languages[i])));
        if (code.isEmpty() || percents[i] <= 0)
            continue;
        // cld2's reliability speaks of its top answer; the runners-up are
        // never more certain than that.
        result.append({ code, probabilityFor(percents[i], reliable) });
    }
    return result;
}

} // namespace folivo
