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
    std::optional<double> fraction; // downloading only, 0 to 1; absent: size not known yet
    QString reason; // paused and failed: already in the interface language

    static BookDownloadState fetching() { return { Kind::fetchingMetadata, {}, {} }; }
    static BookDownloadState downloadingAt(std::optional<double> fraction)
    {
        return { Kind::downloading, fraction, {} };
    }
    static BookDownloadState failedWith(const QString &reason)
    {
        return { Kind::failed, {}, reason };
    }
    static BookDownloadState pausedWith(const QString &reason)
    {
        return { Kind::paused, {}, reason };
    }

    // A fetch is under way and a new one must not start.
    bool isBusy() const
    {
        return kind == Kind::downloading || kind == Kind::fetchingMetadata
            || kind == Kind::waitingForSync || kind == Kind::preparingToRead;
    }

    // The short display text: the reason itself for paused and failed,
    // "Downloading" whatever the fraction.
    QString label() const;

    friend bool operator==(const BookDownloadState &, const BookDownloadState &) = default;
};

} // namespace folivo
