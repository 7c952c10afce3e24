#pragma once

#include <QString>

#include <optional>

namespace folivo {

// One font the reader offers. cssValue is what is stored under
// "folivo.reader.fontFamily" when the font is chosen.
struct ReaderFontOption
{
    // The heading the font is listed under; raw values are stable.
    enum class Group { Serif = 0, Sans = 1, Handwriting = 2, System = 3, Original = 4 };
    static std::optional<Group> groupFromRaw(int raw);

    QString id;
    QString displayName;
    QString cssValue;
    std::optional<QString> downloadURL;
    std::optional<QString> fileName;
    std::optional<qint64> fileSize;
    std::optional<QString> postScriptName;
    Group group = Group::Serif;

    // The text between the first two double quotation marks of cssValue.
    std::optional<QString> primaryFamilyName() const;

    bool operator==(const ReaderFontOption &) const = default;
};

} // namespace folivo
