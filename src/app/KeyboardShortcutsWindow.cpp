#include "app/KeyboardShortcutsWindow.h"

#include "design/widgets/FolivoAppearanceModifier.h"

#include <QHeaderView>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace folivo {

KeyboardShortcutsWindow::KeyboardShortcutsWindow(
    DesignContext design, const QList<QPair<QString, QKeySequence>> &shortcuts, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_list(new QTreeWidget(this))
{
    setWindowTitle(tr("Keyboard Shortcuts"));
    setObjectName(QStringLiteral("keyboard-shortcuts"));
    setAccessibleName(tr("Keyboard Shortcuts"));
    resize(420, 460);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    m_list->setAccessibleName(tr("Shortcuts"));
    m_list->setColumnCount(2);
    m_list->setHeaderLabels({ tr("Command"), tr("Shortcut") });
    m_list->setRootIsDecorated(false);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setStyleSheet(QStringLiteral("QTreeView::item { padding: 5px 6px; }"));
    m_list->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_list->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    for (const auto &[title, keys] : shortcuts) {
        auto *row = new QTreeWidgetItem(m_list);
        // Menu text: "&&" is a literal "&", a lone "&" marks a mnemonic.
        QString text = title;
        text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
        text.remove(QLatin1Char('&'));
        text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
        row->setText(0, text);
        row->setText(1, keys.toString(QKeySequence::NativeText));
    }
    layout->addWidget(m_list);
    FolivoAppearanceModifier::apply(design, this);
}

} // namespace folivo
