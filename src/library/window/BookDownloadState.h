#pragma once

#include <QString>

#include <optional>

namespace folivo {

// A book's download from the account, as the library shows it.
struct BookDownloadState
{
    enum class Kind {
        downloading,
        paused,
        failed,
        fetchingMetadata,
        waitingForSync,
        preparingToRead,
        waitingForSource
    };

    Kind kind = Kind::fetchingMetadata;
    std::optional<double> fraction; // downloading only; absent differs from 0
    QString reason; // paused and failed

    static BookDownloadState fetching() { return { Kind::fetchingMetadata, {}, {} }; }
    static BookDownloadState failedWith(const QString &reason)
    {
        return { Kind::failed, {}, reason };
    }

    // A fetch is under way and a new one must not start.
    bool isBusy() const
    {
        return kind == Kind::downloading || kind == Kind::fetchingMetadata
            || kind == Kind::waitingForSync || kind == Kind::preparingToRead;
    }

    friend bool operator==(const BookDownloadState &, const BookDownloadState &) = default;
};

} // namespace folivo
