#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace folivo {

// The library's multiple selection: the selected book ids, whether selection
// mode was switched on explicitly, and the anchor of range extensions.
// Main thread.
class LibrarySelectionModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isActive READ isActive WRITE setActive NOTIFY changed)
    Q_PROPERTY(bool isInSelectionMode READ isInSelectionMode NOTIFY changed)
public:
    explicit LibrarySelectionModel(QObject *parent = nullptr);

    bool isActive() const { return m_active; }
    void setActive(bool active);
    const QSet<QString> &selectedIds() const { return m_selected; }
    // Replaces the selection (the anchor stays).
    void setSelectedIds(const QSet<QString> &ids);
    const std::optional<QString> &anchorId() const { return m_anchor; }

    // Switched on, or anything selected.
    bool isInSelectionMode() const { return m_active || !m_selected.isEmpty(); }

    // Adds an unselected id and makes it the anchor; removes a selected one
    // (the anchor stays).
    void toggle(const QString &id);
    // Adds every id between the anchor and `id` in `displayedIds` (both ends)
    // when both occur there, else `id` alone; `id` becomes the anchor.
    void extendSelection(const QString &id, const QStringList &displayedIds);
    // Clears the selection when `ids` is not empty and wholly selected, else
    // selects exactly `ids`.
    void toggleAll(const QSet<QString> &ids);
    // Keeps only the selected ids in `visibleIds`; leaves selection mode when
    // none remain.
    void prune(const QSet<QString> &visibleIds);
    // Off, nothing selected, no anchor.
    void exitSelection();

Q_SIGNALS:
    void changed();

private:
    bool m_active = false;
    QSet<QString> m_selected;
    std::optional<QString> m_anchor;
};

} // namespace folivo
