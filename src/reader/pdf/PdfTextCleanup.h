#pragma once

#include <QString>
#include <QStringView>

namespace folivo {

// Whether a Unicode scalar lies in the CJK ranges the PDF text clean-up and
// the search normalisation share: CJK symbols and punctuation, Hiragana and
// Katakana, unified ideographs and extension A, compatibility ideographs,
// halfwidth and fullwidth forms.
bool isPdfTextCJKScalar(char32_t scalar);
// The same test for a character (a grapheme cluster): its first scalar
// decides; an empty character is not CJK.
bool isPdfTextCJKCharacter(QStringView character);

// Text of a PDF selection made fit to quote: leading and trailing white space
// (line and paragraph breaks and the ideographic space included) removed, and
// each inner run of white space turned into one space, or into nothing when
// the characters on both sides are CJK. Other characters pass unchanged and
// in order.
QString normalizePdfTextWhitespace(const QString &text);

} // namespace folivo
