#pragma once

#include "design/DesignContext.h"

#include <QStringList>
#include <QWidget>

class QAbstractButton;

namespace folivo {

// The recent searches a panel shows while its query is empty: "Recent
// Searches" with "Clear", then one row per query (newest first) whose text
// picks it and whose cross forgets it.
class SearchHistoryList : public QWidget
{
    Q_OBJECT
public:
    SearchHistoryList(DesignContext design, const QStringList &items, QWidget *parent = nullptr);

    QStringList items() const { return m_items; }
    QAbstractButton *pickButton(const QString &query) const;
    QAbstractButton *deleteButton(const QString &query) const;

Q_SIGNALS:
    void picked(const QString &query);
    void deleted(const QString &query);
    void clearAllRequested();

private:
    QStringList m_items;
    QAbstractButton *m_clear = nullptr;
    QList<QAbstractButton *> m_picks;
    QList<QAbstractButton *> m_deletes;
};

} // namespace folivo
