#pragma once

#include "design/DesignContext.h"
#include "design/ThemeColor.h"
#include "library/window/BookSelectionAction.h"

#include <QHash>
#include <QWidget>

class QLabel;

namespace folivo {

class LivoButton;

// The bar of the library's selection mode: "Selected N", Select All or
// Deselect All, the bulk actions (disabled while nothing is selected) and
// Done, on one 52-point row in the skin's background. It keeps no state:
// setCounts() redraws it from the library's counts.
class LibrarySelectionBar : public QWidget
{
    Q_OBJECT
public:
    explicit LibrarySelectionBar(DesignContext design, QWidget *parent = nullptr);

    // A negative count counts as none.
    void setCounts(int selectedCount, bool allSelected, bool canSelectAll);
    static QString countText(int selectedCount);
    static QString toggleAllTitle(bool allSelected);

    QLabel *countLabel() const { return m_count; }
    LivoButton *toggleAllButton() const { return m_toggle; }
    LivoButton *doneButton() const { return m_done; }
    LivoButton *actionButton(BookSelectionAction action) const { return m_actions.value(action); }

Q_SIGNALS:
    void done();
    void toggleAll();
    void actionTriggered(BookSelectionAction action);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    LivoButton *makePill(const QString &objectName, bool prominent, std::optional<QColor> fixedTint,
                         const ThemeColor *tint);

    DesignContext m_design;
    QLabel *m_count;
    LivoButton *m_toggle;
    LivoButton *m_done;
    QHash<BookSelectionAction, LivoButton *> m_actions;
};

} // namespace folivo
