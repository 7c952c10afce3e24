#include "app/KeyboardShortcutsWindow.h"

#include "design/widgets/FolivoAppearanceModifier.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace folivo {

namespace {

QString keys(const QKeySequence &sequence)
{
    return sequence.toString(QKeySequence::NativeText);
}

} // namespace

QList<QPair<QString, QString>> KeyboardShortcutsWindow::pageKeys()
{
    // The reader turns pages with these keys itself; no menu item binds them.
    const QString orWord = tr("or");
    return {
        { tr("Next Page / Screen"),
          keys(QKeySequence(Qt::Key_Space)) + u' ' + orWord + u' '
              + keys(QKeySequence(Qt::Key_PageDown)) },
        { tr("Previous Page / Screen"),
          keys(QKeySequence(Qt::SHIFT | Qt::Key_Space)) + u' ' + orWord + u' '
              + keys(QKeySequence(Qt::Key_PageUp)) },
    };
}

KeyboardShortcutsWindow::KeyboardShortcutsWindow(
    DesignContext design, const QList<QPair<QString, QKeySequence>> &shortcuts, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_list(new QTreeWidget(this))
{
    setWindowTitle(tr("Keyboard Shortcuts"));
    setObjectName(QStringLiteral("keyboard-shortcuts"));
    setAccessibleName(tr("Keyboard Shortcuts"));
    resize(420, 520);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    m_list->setAccessibleName(tr("Shortcuts"));
    m_list->setColumnCount(2);
    m_list->setHeaderLabels({ tr("Command"), tr("Shortcut") });
    m_list->setRootIsDecorated(false);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setFocusPolicy(Qt::NoFocus);
    // Rows get their room from a size hint, not a style sheet: a style sheet
    // would keep the list in the light palette when the appearance is dark.
    const int rowHeight = m_list->fontMetrics().height() + 10;
    m_list->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_list->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    const auto addRow = [this, rowHeight](const QString &command, const QString &keyText) {
        auto *row = new QTreeWidgetItem(m_list);
        row->setText(0, command);
        row->setText(1, keyText);
        row->setSizeHint(0, QSize(0, rowHeight));
    };
    for (const auto &[title, sequence] : shortcuts) {
        // Menu text: "&&" is a literal "&", a lone "&" marks a mnemonic.
        QString text = title;
        text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
        text.remove(QLatin1Char('&'));
        text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
        addRow(text, keys(sequence));
    }
    for (const auto &[command, keyText] : pageKeys())
        addRow(command, keyText);
    layout->addWidget(m_list);

    auto *buttons = new QDialogButtonBox(this);
    m_done = buttons->addButton(tr("Done"), QDialogButtonBox::AcceptRole);
    m_done->setAccessibleName(tr("Done"));
    m_done->setDefault(true);
    connect(m_done, &QPushButton::clicked, this, &QWidget::close);
    layout->addWidget(buttons);
    FolivoAppearanceModifier::apply(design, this);
}

bool KeyboardShortcutsWindow::event(QEvent *event)
{
    // Escape is this window's before any application-wide shortcut (the
    // reader's leave-full-screen) can take it.
    if (event->type() == QEvent::ShortcutOverride
        && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

void KeyboardShortcutsWindow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace folivo
