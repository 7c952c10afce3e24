/*
 * Turns a route pattern into a list of parts and matches request paths against it. The constructor
 * parses once and sets m_valid only at its end, so a rejected pattern matches nothing. match()
 * then walks the parts and the path's segments side by side, and matchPath() encodes a decoded
 * path and hands it to match().
 */
#include "RoutePattern.h"

#include <QUrl>

namespace folivo {

RoutePattern::RoutePattern(const QString &pattern)
    : m_pattern(pattern)
{
    if (!pattern.startsWith(QLatin1Char('/')))
        return;
    const QStringList segments = pattern.mid(1).split(QLatin1Char('/'));
    for (int i = 0; i < segments.size(); ++i) {
        const QString &s = segments[i];
        const bool last = i == segments.size() - 1;
        Part part;
        if (s == QLatin1String("*")) {
            if (!last)
                return;
            part.kind = Part::Wildcard;
        } else if (s.size() > 2 && s.startsWith(QLatin1Char('{')) && s.endsWith(QLatin1Char('}'))) {
            // "{rest*}" gives the name "rest". "{}" is too short to get here and stays a literal,
            // while "{*}" leaves an empty name and makes the pattern invalid.
            QString name = s.mid(1, s.size() - 2);
            if (name.endsWith(QLatin1Char('*'))) {
                if (!last)
                    return;
                name.chop(1);
                part.kind = Part::Rest;
            } else {
                part.kind = Part::Capture;
            }
            if (name.isEmpty())
                return;
            part.text = name;
        } else {
            part.text = s;
        }
        m_parts.append(part);
    }
    m_valid = true;
}

bool RoutePattern::match(const QByteArray &rawPath, QHash<QString, QString> *captures) const
{
    if (!m_valid || !rawPath.startsWith('/'))
        return false;
    const QList<QByteArray> segments = rawPath.mid(1).split('/');
    // Collected apart, so a failed match leaves the caller's hash untouched.
    QHash<QString, QString> found;
    for (int i = 0; i < m_parts.size(); ++i) {
        const Part &part = m_parts[i];
        // Comes before the segment count is checked, so "/files/{rest*}" also matches "/files" and
        // captures an empty string.
        if (part.kind == Part::Wildcard || part.kind == Part::Rest) {
            if (part.kind == Part::Rest)
                found.insert(part.text, QUrl::fromPercentEncoding(segments.mid(i).join('/')));
            if (captures)
                *captures = found;
            return true;
        }
        if (i >= segments.size())
            return false;
        // Decoded after the split, so "a%2Fb" stays one segment with the value "a/b".
        const QString value = QUrl::fromPercentEncoding(segments[i]);
        if (part.kind == Part::Capture) {
            if (value.isEmpty())
                return false;
            found.insert(part.text, value);
        } else if (value != part.text) {
            return false;
        }
    }
    if (segments.size() != m_parts.size())
        return false;
    if (captures)
        *captures = found;
    return true;
}

bool RoutePattern::matchPath(const QString &path, QHash<QString, QString> *captures) const
{
    QByteArray raw;
    const QStringList segments = path.split(QLatin1Char('/'));
    for (int i = 0; i < segments.size(); ++i) {
        if (i)
            raw += '/';
        raw += QUrl::toPercentEncoding(segments[i]);
    }
    return match(raw, captures);
}

} // namespace folivo
