#pragma once

#include "design/DesignContext.h"
#include "discuss/composer/AnswerReferences.h"

#include <QUrl>
#include <QWidget>

#include <functional>

class QLabel;
class QVBoxLayout;

namespace folivo {

// The links of an answer's reference section under the answer: a small
// "References" title and one row per item (its marker, its title and "↗").
// Draws nothing and takes no space without items. A followed link opens in
// the browser (items are http or https by construction; the link rule is
// checked again).
class ReferencesBlock : public QWidget
{
    Q_OBJECT
public:
    using Opener = std::function<void(const QUrl &url)>;

    explicit ReferencesBlock(DesignContext design, QWidget *parent = nullptr);

    void setItems(const QList<AnswerReferences::Item> &items);
    const QList<AnswerReferences::Item> &items() const { return m_items; }
    void setOpener(Opener opener) { m_opener = std::move(opener); }
    // The link label of each row, in order.
    QList<QLabel *> linkLabels() const { return m_links; }
    void follow(const QString &address);

private:
    void rebuild();

    DesignContext m_design;
    QVBoxLayout *m_layout;
    QList<AnswerReferences::Item> m_items;
    QList<QLabel *> m_links;
    Opener m_opener;
};

} // namespace folivo
