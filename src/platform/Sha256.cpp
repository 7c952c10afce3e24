/*
 * Computes SHA-256 through libcrypto, or through QCryptographicHash when no context can be set up.
 * Each start() picks one of the two, and an engaged fallback is how addData() and result() tell
 * which is in use. The one-shot functions each feed a local hasher.
 */
#include "platform/Sha256.h"

#include <QCryptographicHash>
#include <QFile>

#include <openssl/evp.h>

namespace folivo {

namespace Sha256 {

// libcrypto's context; Qt's hash when libcrypto cannot make one (out of
// memory), so a digest is always computed.
struct Hasher::State
{
    EVP_MD_CTX *context = nullptr;
    std::optional<QCryptographicHash> fallback;
    // libcrypto refused some bytes: no digest is the digest of the input.
    bool failed = false;

    State() { start(); }
    ~State() { EVP_MD_CTX_free(context); }

    // Reuses the context of an earlier digest, so it is normally allocated once per hasher. After
    // a failure the context is null and the fallback engaged, but the next start() tries libcrypto
    // again.
    void start()
    {
        failed = false;
        fallback.reset();
        if (!context)
            context = EVP_MD_CTX_new();
        if (context && EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1)
            return;
        EVP_MD_CTX_free(context);
        context = nullptr;
        fallback.emplace(QCryptographicHash::Sha256);
    }
};

Hasher::Hasher()
    : m_state(std::make_unique<State>())
{
}

Hasher::~Hasher() = default;
// Moving leaves the source without a state, so it may then only be destroyed or assigned to.
Hasher::Hasher(Hasher &&) noexcept = default;
Hasher &Hasher::operator=(Hasher &&) noexcept = default;

void Hasher::addData(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return;
    if (m_state->fallback)
        m_state->fallback->addData(bytes);
    else if (EVP_DigestUpdate(m_state->context, bytes.data(), size_t(bytes.size())) != 1)
        m_state->failed = true;
}

QByteArray Hasher::result()
{
    QByteArray out;
    if (m_state->fallback) {
        out = m_state->fallback->result();
    } else {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        // An empty result matches no digest it is compared with.
        if (EVP_DigestFinal_ex(m_state->context, md, &length) == 1 && !m_state->failed)
            out = QByteArray(reinterpret_cast<const char *>(md), int(length));
    }
    // Runs after a failed digest too, clearing the failed flag so that the next input is judged on
    // its own.
    m_state->start();
    return out;
}

QByteArray digest(const QByteArray &bytes)
{
    Hasher hasher;
    hasher.addData(bytes);
    return hasher.result();
}

QString hex(const QByteArray &bytes) { return QString::fromLatin1(digest(bytes).toHex()); }

std::optional<QByteArray> fileDigest(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    Hasher hasher;
    // One buffer serves every read, and only the n bytes just read are hashed. A 2.5 MiB file
    // arrives as 1 MiB, 1 MiB and 0.5 MiB; the next read returns 0 and ends the loop. An empty
    // file ends it at once and gives the digest of no bytes.
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    while (true) {
        const qint64 n = file.read(buffer.data(), buffer.size());
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        hasher.addData(QByteArrayView(buffer.constData(), n));
    }
    return hasher.result();
}

std::optional<QString> fileHex(const QString &path)
{
    const auto d = fileDigest(path);
    if (!d)
        return std::nullopt;
    return QString::fromLatin1(d->toHex());
}

} // namespace Sha256

} // namespace folivo
