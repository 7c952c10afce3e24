/*
 * Builds the frame around a share sheet and a few helpers for its widgets. A caller makes the
 * dialog first, then the content with that dialog as its parent and a bar inside it, and hands
 * both to show(), which fills the dialog's layout and connects the closing button. Nothing is
 * stored here: the widgets belong to their Qt parents.
 */
#include "share/ShareSheetChrome.h"

#include "design/Theme.h"
#include "design/widgets/SheetShadow.h"
#include "discuss/composer/CapsuleButton.h"

#include <QCoreApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace folivo {

namespace ShareSheetChrome {

Bar makeBar(DesignContext design, QWidget *owner, const QString &title, int leadingMargin)
{
    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(leadingMargin, 12, 12, 4);
    auto *label = new QLabel(title, owner);
    label->setObjectName(QStringLiteral("share-sheet-title"));
    label->setFont(Theme::Typography::font(14, QFont::DemiBold));
    bar->addWidget(label, 1);
    auto *done = new CapsuleButton(design, owner);
    const QString doneText = QCoreApplication::translate("folivo::ShareSheetChrome", "Done");
    done->setObjectName(QStringLiteral("share-sheet-done"));
    done->setCaption(doneText, Theme::Typography::font(13, QFont::DemiBold));
    done->setPadding(QMargins(10, 5, 10, 5));
    done->setAccessibleName(doneText);
    done->setFocusPolicy(Qt::StrongFocus);
    done->setCursor(Qt::PointingHandCursor);
    bar->addWidget(done);
    return { bar, label, done };
}

QDialog *makeDialog(DesignContext design, QWidget *parent)
{
    auto *dialog = new QDialog(parent);
    dialog->setWindowModality(Qt::WindowModal);
    SheetShadow::cast(design, dialog);
    // Closing frees the dialog, so a pointer kept beyond that needs a QPointer or the like.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    // The dialog follows the size of its content and can't be resized by hand.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    return dialog;
}

QDialog *show(QDialog *dialog, QWidget *content, const QString &title, const QString &objectName,
              QAbstractButton *done)
{
    dialog->setObjectName(objectName);
    dialog->setWindowTitle(title);
    // Relies on the layout that makeDialog() installed.
    dialog->layout()->addWidget(content);
    QObject::connect(done, &QAbstractButton::clicked, dialog, &QDialog::accept);
    dialog->show();
    return dialog;
}

void tint(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

// False means the key was not used, and the caller should pass it to its base class.
bool clickOnReturn(QAbstractButton *button, const QKeyEvent *event)
{
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter)
        return false;
    button->click();
    return true;
}

} // namespace ShareSheetChrome

} // namespace folivo
