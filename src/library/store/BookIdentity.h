#pragma once

#include <QString>

#include <optional>
#include <variant>

namespace folivo {

// Why a content identity could not be computed. Carries no text of its own.
enum class BookIdentityError { FileAccessError };

// The content identity of a local file, or why there is none.
class BookIdentityResult
{
public:
    BookIdentityResult(QString id)
        : m_data(std::move(id))
    {
    }
    BookIdentityResult(BookIdentityError error)
        : m_data(error)
    {
    }
    bool ok() const { return m_data.index() == 0; }
    explicit operator bool() const { return ok(); }
    const QString &value() const { return std::get<0>(m_data); } // only when ok()
    BookIdentityError error() const { return std::get<1>(m_data); } // only when !ok()

private:
    std::variant<QString, BookIdentityError> m_data;
};

// Identity of books imported from local files: "user-" and the first 8 bytes of the
// SHA-256 of the file's bytes as 16 lowercase hex digits, so the same file gives the
// same book id on every device and under any name.
namespace BookIdentity {

inline constexpr char16_t UserPrefix[] = u"user-";

// Streams the file in 64 KiB pieces; fails with FileAccessError when it cannot be
// opened or read (a folder, a missing path). Synchronous, stateless, any thread.
BookIdentityResult userBookId(const QString &filePath);

// True for an id of the content-identity form: "user-" and exactly 16 lowercase hex digits.
bool isContentIdentity(QStringView id);

// True for ids of books imported from local files (any id that begins with "user-").
bool isUserBookId(QStringView id);

} // namespace BookIdentity

} // namespace folivo
