/*
 * Renders a decision as text, adding the plan's fields for the ask case alone.
 */
#include "import/ImportDecision.h"

namespace folivo {

namespace {
QString flag(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }
} // namespace

QString ImportDecision::toString() const
{
    switch (m_kind) {
    case Kind::localOnly:
        return QStringLiteral("localOnly");
    case Kind::proceed:
        return QStringLiteral("proceed");
    case Kind::ask:
        // An absent automatic choice prints as "nil", distinct from "false": `ask(fileCount=3
        // needsConsent=true autoChoice=nil)`.
        return QStringLiteral("ask(fileCount=%1 needsConsent=%2 autoChoice=%3)")
            .arg(m_plan.fileCount)
            .arg(flag(m_plan.needsConsent),
                 m_plan.autoChoice ? flag(*m_plan.autoChoice) : QStringLiteral("nil"));
    }
    return {};
}

} // namespace folivo
