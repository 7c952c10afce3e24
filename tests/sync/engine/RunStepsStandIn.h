/*
 * Turns a set of callables into the steps of a sync run. offers() answers from whether a callable
 * is set, and each step method passes its arguments on and returns that callable's task as it is.
 * A caller has to ask offers() first, since calling an empty std::function throws
 * std::bad_function_call.
 */
#pragma once

#include "sync/engine/AccountSyncRun.h"

#include <functional>
#include <memory>

namespace folivo {

// A test's stand-in for the run's per-book file steps: each step is the
// test's function, and a step left empty is not offered (the run then does
// nothing for it and claims nothing).
class RunStepsStandIn : public AccountSyncRunSteps
{
public:
    using Published = AccountSyncResult<AccountSyncBookFiles::BookFilesPublished>;
    struct Functions
    {
        std::function<QCoro::Task<Published>(QString bookId, QString userId, QString token)>
            publishBookFiles;
        std::function<QCoro::Task<Expected<void>>(QString bookId, QString userId)>
            migrateLegacyBook;
        std::function<QCoro::Task<Expected<void>>(QString userId, QString token)>
            catchUpBookDigests;
        std::function<QCoro::Task<void>()> verifyCloudCopies;
    };

    explicit RunStepsStandIn(Functions functions = {})
        : m_functions(std::move(functions))
    {
    }
    // With no argument all the functions are empty, so offers() is false for every step, as in
    // prepareRuns().
    static std::unique_ptr<AccountSyncRunSteps> make(Functions functions = {})
    {
        return std::make_unique<RunStepsStandIn>(std::move(functions));
    }

    bool offers(Step step) const override
    {
        switch (step) {
        case Step::PublishBookFiles:
            return bool(m_functions.publishBookFiles);
        case Step::MigrateLegacyBook:
            return bool(m_functions.migrateLegacyBook);
        case Step::CatchUpBookDigests:
            return bool(m_functions.catchUpBookDigests);
        case Step::VerifyCloudCopies:
            return bool(m_functions.verifyCloudCopies);
        }
        // Reached only by a Step value without a case above: a new step stays unoffered until it
        // gets one.
        return false;
    }
    QCoro::Task<Published> publishBookFiles(QString bookId, QString userId, QString token) override
    {
        return m_functions.publishBookFiles(std::move(bookId), std::move(userId), std::move(token));
    }
    QCoro::Task<Expected<void>> migrateLegacyBook(QString bookId, QString userId) override
    {
        return m_functions.migrateLegacyBook(std::move(bookId), std::move(userId));
    }
    QCoro::Task<Expected<void>> catchUpBookDigests(QString userId, QString token) override
    {
        return m_functions.catchUpBookDigests(std::move(userId), std::move(token));
    }
    QCoro::Task<void> verifyCloudCopies() override { return m_functions.verifyCloudCopies(); }

private:
    // A lambda that is a coroutine reads its captures from the copy kept here, even after it
    // suspends, so its task must not outlive this object.
    Functions m_functions;
};

} // namespace folivo
