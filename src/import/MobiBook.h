#pragma once

#include <QByteArray>
#include <QString>

#include <mobi.h>

#include <memory>
#include <optional>

namespace folivo {

// A MOBI, AZW or AZW3 book opened with libmobi. Not thread-safe: a book is
// one thread's at a time, while other books may be read on other threads.
// The handle frees libmobi's data when it goes.
class MobiBook
{
public:
    enum class OpenFailure { Encrypted, PrintReplica, Other };

    struct OpenResult
    {
        std::unique_ptr<MobiBook> book;
        OpenFailure failure = OpenFailure::Other; // when there is no book
    };

    // Loads the file and refuses what cannot be converted: DRM-encrypted
    // text and print replicas (page images wrapped as a book).
    static OpenResult open(const QString &filePath);
    ~MobiBook();
    MobiBook(const MobiBook &) = delete;
    MobiBook &operator=(const MobiBook &) = delete;

    std::optional<QString> title() const;
    std::optional<QString> author() const;
    std::optional<QString> language() const;
    // The page direction the book records ("rtl" or "ltr"), as newer books
    // made from a directed EPUB do; nothing when it records none.
    std::optional<QString> pageProgressionDirection() const;
    // The embedded cover image's bytes, as stored.
    std::optional<QByteArray> cover() const;

    const MOBIData *data() const { return m_data; }

    enum class TextDecoding {
        Own, // PalmDOC text decoded here, the rest left to libmobi
        Libmobi, // all of it libmobi's (the reference for the own decoding)
    };
    // libmobi's parse of the book's text and resources into rawml, with its
    // return code; one book's at a time in the process (libmobi's parse is
    // not safe beside another). Own decoding falls back to libmobi's wherever a record is
    // one it would refuse or read otherwise; decodedHere says whether it did
    // not have to.
    MOBI_RET parseRawml(MOBIRawml *rawml, TextDecoding decoding = TextDecoding::Own,
                        bool *decodedHere = nullptr) const;

private:
    explicit MobiBook(MOBIData *data);
    MOBIData *m_data = nullptr;
};

} // namespace folivo
