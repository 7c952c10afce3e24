#pragma once

#include "import/ImportPromptPlan.h"

#include <QString>

namespace folivo {

// What to do with a batch before anything is sent for processing.
class ImportDecision
{
public:
    enum class Kind {
        localOnly, // import on this device only; nothing asked, nothing sent
        ask, // show the review with plan() and act on its answer
        proceed, // send for processing without asking
    };

    static ImportDecision localOnly() { return ImportDecision(Kind::localOnly, {}); }
    static ImportDecision ask(const ImportPromptPlan &plan)
    {
        return ImportDecision(Kind::ask, plan);
    }
    static ImportDecision proceed() { return ImportDecision(Kind::proceed, {}); }

    Kind kind() const { return m_kind; }
    // Meaningful for ask() only.
    const ImportPromptPlan &plan() const { return m_plan; }

    // The case name, and for ask the plan's fields:
    // "ask(fileCount=3 needsConsent=false autoChoice=false)".
    QString toString() const;

    bool operator==(const ImportDecision &other) const
    {
        return m_kind == other.m_kind && (m_kind != Kind::ask || m_plan == other.m_plan);
    }

private:
    ImportDecision(Kind kind, const ImportPromptPlan &plan)
        : m_kind(kind)
        , m_plan(plan)
    {
    }

    Kind m_kind;
    ImportPromptPlan m_plan;
};

} // namespace folivo
