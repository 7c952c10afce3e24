#pragma once

#include "import/ImportDecision.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace folivo {

class Defaults;

// The import's rules that hold no state: the document types the open panel
// offers, the AI data-sharing consent flag it reads, and the decision whether
// a batch is sent for processing.
namespace ImportPolicy {

// One type the open panel offers: the extension and the MIME type the
// system's database knows for it (or the fallback: generic data, plain text
// for "txt").
struct ContentType
{
    QString extension;
    QString mimeType;
};

// pdf, epub, mobi, azw3, azw, docx, txt, md, in this order; built once.
const QList<ContentType> &allowedContentTypes();
// The open panel's filter: one entry listing every allowed extension (in
// lower and upper case, since file-name patterns are case-sensitive here).
QStringList openPanelNameFilters();

// "aiDataSharingConsented": the user's AI data-sharing consent (absent reads
// as false). The account session writes it; the import only reads it.
inline const QString consentKey = QStringLiteral("aiDataSharingConsented");
bool isConsented(const Defaults &defaults);

// The rule, first match wins:
//  1. no file: localOnly;
//  2. signed out: proceed with consent, else localOnly;
//  3. signed in with consent: proceed when automatic processing is on, else
//     ask {fileCount, no consent needed, switch off};
//  4. signed in without consent: localOnly once consent was declined in this
//     run, else ask {fileCount, consent needed, switch = automatic setting}.
ImportDecision decide(int fileCount, bool signedIn, bool consented, bool autoEnabled,
                      bool consentDeclined);

} // namespace ImportPolicy

} // namespace folivo
