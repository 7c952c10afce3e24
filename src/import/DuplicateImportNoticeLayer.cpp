/*
 * Mirrors the store's current notice as a single card centred on a dimmed layer over the root. A
 * `noticeChanged` signal or the root being shown leads to `sync()`, which builds, keeps or deletes
 * the card and moves the keyboard focus. The buttons and keys don't remove the card themselves:
 * they dismiss the notice in the store, and the card goes when `sync()` next finds nothing to
 * show. The root's resizes reach the layer through an event filter, and its own resize then
 * centres the card again.
 */
#include "import/DuplicateImportNoticeLayer.h"

#include "design/widgets/SurfacePainter.h"
#include "import/DuplicateImportNoticeCard.h"
#include "import/DuplicateImportNoticeText.h"
#include "import/ImportFeedbackStore.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QPainter>

namespace folivo {

DuplicateImportNoticeLayer::DuplicateImportNoticeLayer(DesignContext design, QWidget *root,
                                                       ImportFeedbackStore &store,
                                                       OpenBook onOpenBook)
    : QWidget(root)
    , m_design(design)
    , m_store(store)
    , m_onOpenBook(std::move(onOpenBook))
    , m_root(root)
{
    setObjectName(QStringLiteral("duplicate-import-notice"));
    setAccessibleName(tr("Duplicate import notice"));
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::StrongFocus);
    setGeometry(root->rect());
    hide();
    root->installEventFilter(this);
    connect(&m_store, &ImportFeedbackStore::noticeChanged, this, &DuplicateImportNoticeLayer::sync);
    // The store may already hold a notice from before the connection was made.
    sync();
}

DuplicateImportNoticeCard *DuplicateImportNoticeLayer::card() const { return m_card; }

bool DuplicateImportNoticeLayer::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_root) {
        // The layer sits in no layout, so it copies the root's size by hand; the resize that
        // follows runs `layoutCard()`.
        if (event->type() == QEvent::Resize)
            setGeometry(m_root->rect());
        else if (event->type() == QEvent::ChildAdded && isVisible())
            raise(); // stay above content added later
        else if (event->type() == QEvent::Show)
            sync();
    }
    return QWidget::eventFilter(watched, event);
}

void DuplicateImportNoticeLayer::sync()
{
    const std::optional<DuplicateImportNotice> &notice = m_store.notice();
    const bool shows
        = notice && DuplicateImportNoticeText::isVisibleTo(*notice, m_store.currentUser());
    if (!shows) {
        if (m_card) {
            delete m_card.data();
            m_card = nullptr;
        }
        if (isVisible()) {
            hide();
            // Focus goes back to where it was before the layer appeared; the pointer is null if
            // that widget has been destroyed meanwhile.
            if (m_previousFocus && m_root && m_root->isVisible())
                m_previousFocus->setFocus(Qt::OtherFocusReason);
        }
        return;
    }
    // A repeated signal for the same notice id keeps the card and leaves the focus alone.
    if (m_card && m_card->notice().id == notice->id)
        return;
    if (m_card)
        delete m_card.data();
    // Remembered when the layer first appears, not when one notice replaces another: by then the
    // focus is normally on the layer itself. A focus outside the root is not recorded.
    if (!isVisible()) {
        QWidget *focus = QApplication::focusWidget();
        m_previousFocus = (focus && m_root && m_root->isAncestorOf(focus) && !isAncestorOf(focus))
            ? focus
            : nullptr;
    }
    m_card = new DuplicateImportNoticeCard(m_design, *notice, this);
    connect(m_card, &DuplicateImportNoticeCard::gotItClicked, this,
            &DuplicateImportNoticeLayer::gotIt);
    connect(m_card, &DuplicateImportNoticeCard::openClicked, this,
            &DuplicateImportNoticeLayer::open);
    if (m_root)
        setGeometry(m_root->rect());
    // `setGeometry()` causes no resize event when the size is unchanged, so the new card is placed
    // explicitly.
    layoutCard();
    show();
    raise();
    m_card->show();
    // The layer itself takes the focus, so that Escape and Return arrive in `keyPressEvent()`.
    setFocus(Qt::OtherFocusReason);
}

void DuplicateImportNoticeLayer::gotIt()
{
    if (m_card)
        m_store.dismiss(m_card->notice().id);
}

void DuplicateImportNoticeLayer::open()
{
    if (!m_card)
        return;
    // Copied, along with the book, before dismissing: the dismissal can make `sync()` delete the
    // card, and a reference into it would dangle.
    const DuplicateImportNotice notice = m_card->notice();
    const std::optional<DuplicateImportBook> book = DuplicateImportNoticeText::openableBook(notice);
    m_store.dismiss(notice.id);
    if (book && m_onOpenBook)
        m_onOpenBook(book->id, !notice.isBatch);
}

void DuplicateImportNoticeLayer::layoutCard()
{
    if (!m_card)
        return;
    const QMargins shadow = m_card->shadowMargins();
    // The card's widget includes its shadow. With margins of 20 on both sides the total is 400,
    // and a layer 1000 wide puts it at x = 300.
    const int total = DuplicateImportNoticeCard::cardWidth + shadow.left() + shadow.right();
    // `heightForWidth()` gives -1 when the height doesn't depend on the width; the size hint is
    // used then.
    const int h = m_card->heightForWidth(total) > 0 ? m_card->heightForWidth(total)
                                                    : m_card->sizeHint().height();
    m_card->setGeometry((width() - total) / 2, (height() - h) / 2, total, h);
}

void DuplicateImportNoticeLayer::resizeEvent(QResizeEvent *) { layoutCard(); }

void DuplicateImportNoticeLayer::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    SurfacePainter::paintDimmedLayer(p, rect(), SurfacePainter::dialogDimOpacity);
}

void DuplicateImportNoticeLayer::mousePressEvent(QMouseEvent *event)
{
    // The dimmed area takes the click and does nothing: the card is modal.
    event->accept();
}

void DuplicateImportNoticeLayer::keyPressEvent(QKeyEvent *event)
{
    // Enter on the numeric keypad carries `KeypadModifier`. With another modifier, such as Shift,
    // the key is swallowed without effect.
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        if (event->key() == Qt::Key_Escape) {
            gotIt();
            event->accept();
            return;
        }
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && m_card
            && m_card->openButton()) {
            open();
            event->accept();
            return;
        }
    }
    // Other keys, and Return on a card without an open button, are accepted too, so they don't
    // pass on to the parent.
    event->accept();
}

} // namespace folivo
