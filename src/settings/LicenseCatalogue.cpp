/*
 * Holds the list of third-party components with their licences and prepares it for display.
 * catalogue() turns a fixed table into entries on its first call, reading the licence texts from
 * the application's resources, and keeps the result for the rest of the process. sections() groups
 * entries by category in the order of categoryOrder(), and title() and caption() give the
 * translated words around them. The English category names are the keys that tie the table, the
 * order and the titles together, so they must be spelled alike in all three.
 */
#include "settings/LicenseCatalogue.h"

#include <QCoreApplication>
#include <QFile>

#include <sqlite3.h>

namespace folivo {

namespace {

// The translation context for title() and caption(). The QT_TRANSLATE_NOOP marks in title() repeat
// it as a literal, and the two must match or the translated titles are not found.
const char *const licenseContext = "folivo::LicensesView";

// Gives an empty string when the resource cannot be opened, so a missing text does not stop the
// catalogue from being built. Trimming drops the line ends at the file's edges, which leaves the
// spacing between texts to licenseRule().
QString licenseResource(const QString &name)
{
    QFile file(QStringLiteral(":/licenses/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).trimmed();
}

// Two line breaks, 40 hyphens and two more line breaks: a ruled line with a blank line above and
// below it when placed between two trimmed texts.
QString licenseRule()
{
    return QStringLiteral("\n\n") + QString(40, u'-') + QStringLiteral("\n\n");
}

// The SIL Open Font License as the bundled fonts carry it, from the header
// sentence on: each font puts its own copyright line above it.
QString openFontLicenseBody()
{
    const QString text = licenseResource(QStringLiteral("literata.OFL.txt"));
    const qsizetype header = text.indexOf(QStringLiteral("This Font Software is licensed"));
    // indexOf() gives -1 when the sentence is not there, and the text is then used whole.
    // Otherwise mid() drops what stands before it: with the sentence at position 90, the first 90
    // characters go.
    return header < 0 ? text : text.mid(header);
}

// One row of the table in catalogue(). Rows are filled by position, so moving or inserting a field
// here changes the meaning of every row. The two last fields default to null and can be left off;
// a row that needs only `preface` has to write nullptr for `fontCopyright` first.
struct LicenseSource
{
    const char *name;
    QString version;
    const char *license;
    const char *homepage;
    const char *category;
    // Resource files joined in order, or a font's copyright line above the
    // shared Open Font License.
    QStringList files;
    const char *fontCopyright = nullptr;
    const char *preface = nullptr;
};

} // namespace

// The order in which sections() lists the categories, and also its filter: an entry whose category
// is missing here would not be shown in any section.
QStringList LicenseCatalogue::categoryOrder()
{
    return { QStringLiteral("Libraries"), QStringLiteral("Font"), QStringLiteral("Models"),
             QStringLiteral("Icons") };
}

const QList<LicenseEntry> &LicenseCatalogue::catalogue()
{
    // A local static, so the table is read and the resources are loaded once, on the first call,
    // and the returned reference stays valid afterwards.
    static const QList<LicenseEntry> entries = [] {
        // Versions: the Debian 12 packages the build links, or the running
        // library's own where it says.
        const QList<LicenseSource> sources = {
            { "Qt",
              QString::fromLatin1(qVersion()),
              "LGPL-3.0-only",
              "https://www.qt.io",
              "Libraries",
              { u"qt6.copyright.txt"_qs, u"LGPL-3.txt"_qs, u"GPL-3.txt"_qs } },
            { "QCoro",
              u"0.8.0"_qs,
              "MIT",
              "https://qcoro.github.io",
              "Libraries",
              { u"qcoro.copyright.txt"_qs } },
            { "QtKeychain",
              u"0.13.2"_qs,
              "BSD-3-Clause",
              "https://github.com/frankosterfeld/qtkeychain",
              "Libraries",
              { u"qtkeychain.copyright.txt"_qs } },
            { "SQLite",
              QString::fromLatin1(sqlite3_libversion()),
              "Public Domain",
              "https://sqlite.org",
              "Libraries",
              { u"sqlite.copyright.txt"_qs } },
            { "libzip",
              u"1.7.3"_qs,
              "BSD-3-Clause",
              "https://libzip.org",
              "Libraries",
              { u"libzip.copyright.txt"_qs } },
            { "Gumbo",
              u"0.10.1"_qs,
              "Apache-2.0",
              "https://github.com/google/gumbo-parser",
              "Libraries",
              { u"gumbo.copyright.txt"_qs, u"Apache-2.0.txt"_qs } },
            { "CLD2",
              u"0.0.0-git20150806"_qs,
              "Apache-2.0",
              "https://github.com/CLD2Owners/cld2",
              "Libraries",
              { u"cld2.copyright.txt"_qs, u"Apache-2.0.txt"_qs } },
            { "MD4C",
              u"0.4.8"_qs,
              "MIT",
              "https://github.com/mity/md4c",
              "Libraries",
              { u"md4c.copyright.txt"_qs } },
            { "libmobi",
              u"0.11"_qs,
              "LGPL-3.0-or-later",
              "https://github.com/bfabiszewski/libmobi",
              "Libraries",
              { u"libmobi.copyright.txt"_qs, u"LGPL-3.txt"_qs, u"GPL-3.txt"_qs },
              nullptr,
              "Folivo links libmobi as a shared library of the system (the Debian package "
              "libmobi0), under section 4 of the GNU Lesser General Public License version 3: "
              "it can be replaced by any compatible build. Its complete source is available "
              "from Debian (apt-get source libmobi) and at "
              "https://github.com/bfabiszewski/libmobi." },
            { "zlib",
              u"1.2.13"_qs,
              "Zlib",
              "https://zlib.net",
              "Libraries",
              { u"zlib.copyright.txt"_qs } },

            { "EB Garamond",
              u"1.003"_qs,
              "OFL-1.1",
              "https://github.com/octaviopardo/EBGaramond12",
              "Font",
              { u"eb-garamond.OFL.txt"_qs } },
            { "Literata",
              u"3.103"_qs,
              "OFL-1.1",
              "https://github.com/googlefonts/literata",
              "Font",
              { u"literata.OFL.txt"_qs } },
            { "Inter",
              u"4.0 beta 7"_qs,
              "OFL-1.1",
              "https://rsms.me/inter/",
              "Font",
              { u"inter.copyright.txt"_qs } },
            { "思源黑体 / 思源宋体 (Noto Sans CJK, Noto Serif CJK)",
              u"20220127"_qs,
              "OFL-1.1",
              "https://github.com/notofonts/noto-cjk",
              "Font",
              { u"noto-cjk.copyright.txt"_qs } },
            { "朱雀仿宋 (Zhuque Fangsong)",
              u"0.212"_qs,
              "OFL-1.1",
              "https://github.com/TrionesType/zhuque",
              "Font",
              {},
              "Copyright 2023 The Zhuque Fangsong Project Authors "
              "(https://github.com/TrionesType/zhuque)" },
            { "思源黑体 (Noto Sans SC)",
              u"2.004"_qs,
              "OFL-1.1",
              "https://github.com/notofonts/noto-cjk",
              "Font",
              {},
              "Copyright 2014-2021 Adobe (http://www.adobe.com/), with Reserved Font Name "
              "'Source'." },
            { "霞鹜文楷 (LXGW WenKai)",
              u"1.250"_qs,
              "OFL-1.1",
              "https://github.com/lxgw/LxgwWenKai",
              "Font",
              { u"lxgw-wenkai.copyright.txt"_qs } },
            { "霞鹜 Bright (LXGW Bright)",
              u"5.528"_qs,
              "OFL-1.1",
              "https://github.com/lxgw/LxgwBright",
              "Font",
              {},
              "Copyright 2021-2024 The LXGW Bright Project Authors "
              "(https://github.com/lxgw/LxgwBright)" },
            { "寒蝉圆黑体 (Chill Round Gothic)",
              u"3.750"_qs,
              "OFL-1.1",
              "https://github.com/Warren2060/ChillRound",
              "Font",
              {},
              "Copyright 2023-2024 The Chill Round Gothic Project Authors "
              "(https://github.com/Warren2060/ChillRound)" },
            { "马善政毛笔楷书 (Ma Shan Zheng)",
              u"Google Fonts"_qs,
              "OFL-1.1",
              "https://github.com/googlefonts/mashanzheng",
              "Font",
              {},
              "Copyright 2018 The Ma Shan Zheng Project Authors "
              "(https://github.com/googlefonts/mashanzheng)" },
            { "Lora",
              u"Google Fonts"_qs,
              "OFL-1.1",
              "https://github.com/cyrealtype/Lora-Cyrillic",
              "Font",
              {},
              "Copyright 2011 The Lora Project Authors "
              "(https://github.com/cyrealtype/Lora-Cyrillic), with Reserved Font Name \"Lora\"." },
            { "Source Serif 4",
              u"Google Fonts"_qs,
              "OFL-1.1",
              "https://github.com/adobe-fonts/source-serif",
              "Font",
              {},
              "Copyright 2014-2021 Adobe (http://www.adobe.com/), with Reserved Font Name "
              "'Source'." },
            { "Newsreader",
              u"Google Fonts"_qs,
              "OFL-1.1",
              "https://github.com/productiontype/Newsreader",
              "Font",
              {},
              "Copyright 2020 The Newsreader Project Authors "
              "(https://github.com/productiontype/Newsreader)" },
            { "Crimson Pro",
              u"Google Fonts"_qs,
              "OFL-1.1",
              "https://github.com/Fonthausen/CrimsonPro",
              "Font",
              {},
              "Copyright 2018 The Crimson Pro Project Authors "
              "(https://github.com/Fonthausen/CrimsonPro)" },
            { "Merriweather",
              u"Google Fonts"_qs,
              "OFL-1.1",
              "https://github.com/SorkinType/Merriweather",
              "Font",
              {},
              "Copyright 2016 The Merriweather Project Authors "
              "(https://github.com/EbenSorkin/Merriweather), with Reserved Font Name "
              "\"Merriweather\"." },
            { "Atkinson Hyperlegible",
              u"Google Fonts"_qs,
              "OFL-1.1",
              "https://www.brailleinstitute.org/freefont/",
              "Font",
              {},
              "Copyright 2020, Braille Institute of America, Inc. "
              "(https://www.brailleinstitute.org/), with Reserved Typeface Name Atkinson "
              "Hyperlegible Font." },

            { "Lucide",
              u"1.87.0"_qs,
              "ISC",
              "https://lucide.dev",
              "Icons",
              { u"lucide.LICENSE.txt"_qs } },
        };

        const QString ofl = openFontLicenseBody();
        QList<LicenseEntry> list;
        for (const LicenseSource &source : sources) {
            LicenseEntry entry;
            // Made anew in each run of the program. Since the list is built only once, an entry
            // keeps its id while the program runs, but the id must not be stored for the next
            // start.
            entry.id = QUuid::createUuid();
            // The names include Chinese characters and need UTF-8; the licence, homepage and
            // category fields hold plain ASCII, for which Latin-1 is enough.
            entry.name = QString::fromUtf8(source.name);
            entry.version = source.version;
            entry.license = QString::fromLatin1(source.license);
            entry.homepage = QString::fromLatin1(source.homepage);
            entry.category = QString::fromLatin1(source.category);
            QStringList parts;
            if (source.preface)
                parts << QString::fromUtf8(source.preface);
            if (source.fontCopyright)
                parts << QString::fromUtf8(source.fontCopyright) + QStringLiteral("\n\n") + ofl;
            for (const QString &file : source.files)
                parts << licenseResource(file);
            // A row with one part gets no rule at all. A file that could not be read still counts
            // as an empty part, so its rule stays in the text.
            entry.fullText = parts.join(licenseRule());
            list.append(entry);
        }
        return list;
    }();
    return entries;
}

// Goes through all entries once for each category, so the sections follow categoryOrder() and the
// items in a section keep the order they had in `entries`.
QList<LicenseSection> LicenseCatalogue::sections(const QList<LicenseEntry> &entries)
{
    QList<LicenseSection> out;
    for (const QString &category : categoryOrder()) {
        LicenseSection section { category, {} };
        for (const LicenseEntry &entry : entries) {
            if (entry.category == category)
                section.items.append(entry);
        }
        // Categories without entries are dropped rather than shown as bare headings. The built-in
        // catalogue has no entry under "Models", so it gives three sections: Libraries, Font and
        // Icons.
        if (!section.items.isEmpty())
            out.append(section);
    }
    return out;
}

QString LicenseCatalogue::title(const QString &category)
{
    // The marks only make the strings known to the translation tools and leave the English text as
    // it is. The translation itself is looked up at each call, so it follows the translator
    // installed at that time.
    static const char *const known[] = {
        QT_TRANSLATE_NOOP("folivo::LicensesView", "Libraries"),
        QT_TRANSLATE_NOOP("folivo::LicensesView", "Font"),
        QT_TRANSLATE_NOOP("folivo::LicensesView", "Models"),
        QT_TRANSLATE_NOOP("folivo::LicensesView", "Icons"),
    };
    for (const char *name : known) {
        if (category == QLatin1String(name))
            return QCoreApplication::translate(licenseContext, name);
    }
    // A category outside the known ones is shown under its own name, untranslated.
    return category;
}

// For the MD4C entry this gives "MIT v0.4.8" when no translation is installed. The pattern goes
// through translate() as a whole, so a translation can change the order of the two parts. Both
// values are filled in by one arg() call, so a percent sign in the first is not taken for a place
// marker.
QString LicenseCatalogue::caption(const LicenseEntry &entry)
{
    return QCoreApplication::translate(licenseContext, "%1 v%2").arg(entry.license, entry.version);
}

} // namespace folivo
