#pragma once

#include <QSet>
#include <QString>

#include <optional>

namespace folivo {

// The answer of one import review.
struct ImportReviewResult
{
    enum class Kind {
        confirmed, // the confirm button (after a successful consent step where needed)
        declined, // "Not Now", the sheet dismissed, or the account changed meanwhile
        noPresenter, // no window showed the review for the grace period
    };

    Kind kind = Kind::declined;
    // confirmed only: the ticked candidate ids (never empty) and the final
    // position of the automatic-processing switch (absent without a switch).
    QSet<QString> selected;
    std::optional<bool> autoEnabled;
    // declined only: the request was dropped because the signed-in account
    // changed while it waited, not answered by the user. Not compared.
    bool accountChanged = false;

    static ImportReviewResult confirmed(const QSet<QString> &selected,
                                        std::optional<bool> autoEnabled)
    {
        return { Kind::confirmed, selected, autoEnabled, false };
    }
    static ImportReviewResult declined() { return { Kind::declined, {}, std::nullopt }; }
    static ImportReviewResult declinedForAccountChange()
    {
        return { Kind::declined, {}, std::nullopt, true };
    }
    static ImportReviewResult noPresenter() { return { Kind::noPresenter, {}, std::nullopt }; }

    bool operator==(const ImportReviewResult &other) const
    {
        if (kind != other.kind)
            return false;
        return kind != Kind::confirmed
            || (selected == other.selected && autoEnabled == other.autoEnabled);
    }
};

} // namespace folivo
