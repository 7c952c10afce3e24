#pragma once

#include <QString>

#include <vector>

namespace folivo {

// The service double's stand-in for an embedding model: a text's vector is
// its hashed bag of words, normalised to length 1, so texts that share words
// score high against each other by dot product and a question finds the
// passage it names. The processing worker embeds chunks with it and the
// double's query-embedding endpoint embeds questions with it; both must give
// the same vector for the same text in any process, so the hash is a fixed
// one (FNV-1a over the word's UTF-8), never Qt's seeded qHash.
namespace DigestVectors {

// The words that count: runs of letters and digits, lower-cased, and every
// CJK ideograph on its own; English function words are left out (they would
// make every passage look like every question).
QStringList words(const QString &text);
// `dimension` values; all zero for a text without words.
std::vector<float> embed(const QString &text, int dimension);

} // namespace DigestVectors

} // namespace folivo
