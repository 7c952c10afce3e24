#pragma once

#include <QHash>
#include <QList>
#include <QString>

namespace folivo {

// A path pattern of the service double's routes, matched segment by segment
// against the percent-encoded path of a request:
//   "/health"                      exactly that path
//   "/api/books/{id}/content"      "{id}" captures one non-empty segment
//   "/files/{rest*}"               "{rest*}" (last only) captures the rest, slashes included
//   "/api/sync/v1/*"               "*" (last only) matches any rest without capturing
// Captured values are percent-decoded; literals compare with decoded segments.
class RoutePattern
{
public:
    RoutePattern() = default;
    explicit RoutePattern(const QString &pattern);

    QString pattern() const { return m_pattern; }
    bool isValid() const { return m_valid; }

    bool match(const QByteArray &rawPath, QHash<QString, QString> *captures = nullptr) const;
    // Convenience for a decoded path (encodes each segment first).
    bool matchPath(const QString &path, QHash<QString, QString> *captures = nullptr) const;

private:
    struct Part
    {
        enum Kind { Literal, Capture, Rest, Wildcard } kind = Literal;
        QString text; // literal text or capture name
    };

    QString m_pattern;
    QList<Part> m_parts;
    bool m_valid = false;
};

} // namespace folivo
