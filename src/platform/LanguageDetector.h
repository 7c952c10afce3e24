#pragma once

#include <QList>
#include <QString>

namespace folivo {

// One guess of a text's language: a BCP 47 code as the platform's own
// recogniser writes it ("en", "fr", "zh-Hans", "zh-Hant") and how sure the
// guess is, from 0 to 1.
struct LanguageHypothesis
{
    QString language;
    double probability = 0.0;
};

// Recognises the language of a text, over the cld2 detector.
//
// cld2 reports per language the share of the text's letters it attributes to
// it and whether its top answer is reliable. Here the share becomes the
// probability, and an answer cld2 itself calls unreliable is scaled below
// one half, so that callers that insist on at least 0.5 never take it. cld2's
// codes are mapped onto the platform's: "zh" (simplified Chinese) becomes
// "zh-Hans", the retired "iw" and "jw" become "he" and "jv"; cld2's unknown
// answer and its script-only answers ("xx-...") are no hypothesis at all.
//
// Stateless and safe on any thread. Subclass and override hypotheses() to
// stand in a fixed answer in tests.
class LanguageDetector
{
public:
    LanguageDetector() = default;
    virtual ~LanguageDetector();

    // At most `maxCount` hypotheses, most probable first; empty when nothing
    // is recognised (an empty or letterless text, for instance).
    virtual QList<LanguageHypothesis> hypotheses(const QString &text, int maxCount) const;

    // The text as it is handed to cld2: control characters become spaces,
    // noncharacters and unpaired surrogates go.
    static QString detectableText(const QString &text);
    // The platform code for a cld2 code; empty for "un" and script-only codes.
    static QString platformCode(const QString &cld2Code);
    // The probability given to a cld2 answer covering `percent` of the text.
    static double probabilityFor(int percent, bool reliable);
};

} // namespace folivo
