#pragma once

#include "design/DesignContext.h"

#include <QString>

class QBoxLayout;
class QColor;
class QDialog;
class QKeyEvent;
class QAbstractButton;
class QLabel;
class QWidget;

namespace folivo {

class CapsuleButton;

// What the share sheets (the link sheet, the list of links) have in common:
// their navigation bar, their window-modal dialog, and small widget chores.
namespace ShareSheetChrome {

struct Bar
{
    QBoxLayout *layout;
    QLabel *title;
    CapsuleButton *done;
};

// The navigation bar: `title` at the leading end, "Done" at the trailing one.
Bar makeBar(DesignContext design, QWidget *owner, const QString &title, int leadingMargin);

// A window-modal dialog over `parent`, deleted once closed, for show(); its
// edge and shadow are cast on the window beneath.
QDialog *makeDialog(DesignContext design, QWidget *parent);
// Puts `content` (made with `dialog` as its parent) in the dialog, titles it
// and shows it; `done` accepts it.
QDialog *show(QDialog *dialog, QWidget *content, const QString &title, const QString &objectName,
              QAbstractButton *done);

// Sets the colour a label's text is drawn in.
void tint(QWidget *widget, const QColor &color);
// Return and Enter press a drawn button, as Space does.
bool clickOnReturn(QAbstractButton *button, const QKeyEvent *event);

} // namespace ShareSheetChrome

} // namespace folivo
