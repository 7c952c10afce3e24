#pragma once

#include <QString>

#include <optional>

namespace folivo {

struct BookContentResponse;
class LanguageDetector;

// Chooses a book's embedding model from the language of its text. Pure
// functions; each call asks its own recogniser.
namespace LanguageModelSelector {

// The embedding model ids.
inline constexpr char16_t ChineseModel[] = u"bge-zh";
inline constexpr char16_t EnglishModel[] = u"bge-en";
// Every other language, an uncertain one, and the fall-back.
inline constexpr char16_t FallbackModel[] = u"nl-embedding";
// Never chosen; a book that carries it is given a new choice at its next save.
inline constexpr char16_t RetiredModel[] = u"e5-small";

// A recogniser needs at least this probability for its language to count.
inline constexpr double MinimumProbability = 0.5;
// At most this many characters (grapheme clusters) go into a sample.
inline constexpr int SampleLength = 4000;

struct Selection
{
    std::optional<QString> language; // the recognised code, when it counted
    QString modelId;
};

// Up to 4000 characters of the book's text: its page texts (or, without
// pages, its units), white space turned into spaces, long pieces (120
// characters or more) first; all pieces when those give under 500.
QString textSample(const BookContentResponse &content);

// The language of the sample and the model for it: "bge-zh" for any "zh..."
// code, "bge-en" for "en", "nl-embedding" for other languages, for a
// probability under 0.5 (language then absent) and when nothing is recognised.
Selection select(const QString &sample);
Selection select(const QString &sample, const LanguageDetector &recogniser);

// The model for a recognised language code.
QString modelForLanguage(const QString &language);

// Length in characters as the user sees them (grapheme clusters).
int characterCount(const QString &text);

} // namespace LanguageModelSelector

} // namespace folivo
