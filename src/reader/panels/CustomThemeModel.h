#pragma once

#include "reader/panels/ReaderStepSliderModel.h"
#include "service/Book.h"

#include <QList>
#include <QString>

#include <optional>

namespace folivo {

class Defaults;

// The "More Options" page without widgets: line spacing, character and word
// spacing and margins of the book's language (Chinese or not, decided once),
// justification, and Reset, which also restores the font and the text size.
// The font, alignment and text size live in `standard`; the per-language
// values in `store` (the same store in the application).
class CustomThemeModel
{
public:
    static constexpr qint64 defaultFontSizeIndex = 4;
    static constexpr double defaultMargins = 24;

    CustomThemeModel(const std::optional<Book> &book, Defaults &standard, Defaults &store);
    // The sliders write through `this`.
    CustomThemeModel(const CustomThemeModel &) = delete;
    CustomThemeModel &operator=(const CustomThemeModel &) = delete;

    bool isChinese() const { return m_chinese; }
    // Line spacing, character spacing, word spacing (only for a book that is
    // not Chinese) and margins, in that order.
    QList<ReaderStepSliderModel> &sliders() { return m_sliders; }
    const QList<ReaderStepSliderModel> &sliders() const { return m_sliders; }
    // The scroll view's height: 292 for Chinese, 354 otherwise.
    int scrollHeight() const { return m_chinese ? 292 : 354; }

    bool justify() const;
    void setJustify(bool on);

    double middleLineHeight() const;
    // Every value is at its default (exact comparisons); Reset is disabled.
    bool isAtDefaults() const;
    // Writes the seven defaults, in order, whatever is stored.
    void resetToDefaults();

private:
    double perLanguage(const DefaultsKey<double> &base) const;
    void setPerLanguage(const DefaultsKey<double> &base, double value);

    Defaults &m_standard;
    Defaults &m_store;
    bool m_chinese;
    QList<ReaderStepSliderModel> m_sliders;
};

} // namespace folivo
