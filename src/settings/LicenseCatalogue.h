#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

namespace folivo {

// One open-source component the application is built on, with its licence.
struct LicenseEntry
{
    QUuid id;
    QString name;
    // Usually a version number, but free text.
    QString version;
    // The licence identifier ("MIT", "OFL-1.1", "LGPL-3.0-or-later", ...).
    QString license;
    QString homepage;
    // "Libraries", "Font", "Models" or "Icons".
    QString category;
    // The complete licence text with the component's own notices.
    QString fullText;
};

// Entries of one category, for display.
struct LicenseSection
{
    QString category;
    QList<LicenseEntry> items;
};

// The acknowledgements: the libraries this build links, the fonts it bundles
// or offers, and its icon set, each with the licence text its package or
// project publishes (compiled into the resources).
namespace LicenseCatalogue {

// The categories in the order the list shows them.
QStringList categoryOrder();

// The catalogue, built on first use (reading the licence texts from the
// resources) and kept for the life of the process. Safe from any thread;
// the first call does file reads, so the interface makes it off its thread.
const QList<LicenseEntry> &catalogue();

// The entries of `entries` grouped by category in the fixed order; a
// category without entries, or an entry of another category, is left out.
QList<LicenseSection> sections(const QList<LicenseEntry> &entries);

// A section's title: the category's translated name; other texts unchanged.
QString title(const QString &category);

// The caption under a row's name: the licence, a space, "v" and the version.
QString caption(const LicenseEntry &entry);

} // namespace LicenseCatalogue

} // namespace folivo
