#pragma once

#include "platform/DefaultsKey.h"

#include <QString>

namespace folivo {

class Defaults;

// The per-language layout values of the EPUB reader, bound to their keys in
// a defaults store. Creating one runs the layout migration on that store.
// Values are read from the store each time, and snapped onto the steps only
// when the layout is resolved.
class ReaderLayoutPreferences
{
public:
    struct ResolvedLayout
    {
        double lineHeight = 0;
        double pageMargins = 0;
        double letterSpacing = 0;
        double wordSpacing = 0;
        double lineLength = 0;
    };

    explicit ReaderLayoutPreferences(Defaults &store);

    double chineseLineHeight() const;
    double englishLineHeight() const;
    double chineseMargins() const;
    double englishMargins() const;
    double chineseLetters() const;
    double englishLetters() const;
    double englishWords() const;

    void setChineseMargins(double v);
    void setEnglishMargins(double v);
    void setChineseLetters(double v);
    void setEnglishWords(double v);

    ResolvedLayout resolvedLayout(bool chinese) const;

private:
    double read(const DefaultsKey<double> &base, bool chinese, double fallback) const;
    void write(const DefaultsKey<double> &base, bool chinese, double value);

    Defaults &m_store;
};

} // namespace folivo
