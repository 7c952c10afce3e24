#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace folivo {

// The reference section that ends many answers: a heading ("References",
// "Sources" or "引用") followed by link lines. parse() splits it off the
// answer; the rest is rendered as Markdown. Pure; safe on any thread.
namespace AnswerReferences {

struct Item
{
    QString marker; // "1.", "2)", "②" or empty
    QString title; // as written between the brackets
    QUrl url; // always http or https

    friend bool operator==(const Item &, const Item &) = default;
};

struct Parsed
{
    QString body;
    QList<Item> items;
};

Parsed parse(const QString &answer);
bool isHeading(const QString &line);
std::optional<Item> parseLine(const QString &line);

} // namespace AnswerReferences

} // namespace folivo
