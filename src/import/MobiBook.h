#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

struct MOBIData;

namespace folivo {

// A MOBI, AZW or AZW3 book opened with libmobi. Not thread-safe; one thread
// at a time. The handle frees libmobi's data when it goes.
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
    // The embedded cover image's bytes, as stored.
    std::optional<QByteArray> cover() const;
    // Whether the book holds the newer (KF8) format.
    bool isKf8() const;

    const MOBIData *data() const { return m_data; }

private:
    explicit MobiBook(MOBIData *data);
    MOBIData *m_data = nullptr;
};

} // namespace folivo
