#pragma once

#include "discuss/composer/RichMessageText.h"

#include <QPoint>
#include <QString>
#include <QStringList>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QWidget>

namespace folivo {

// What a discussion column shows of its answers.
inline QString answersShown(QWidget *panel)
{
    QStringList texts;
    for (RichMessageText *text : panel->findChildren<RichMessageText *>()) {
        // Shown, and with room on the screen to be read.
        if (text->isVisible() && !text->visibleRegion().isEmpty())
            texts.append(text->toPlainText());
    }
    return texts.join(u'\n');
}

// The point of an answer's link to `address`, in its view's viewport.
inline RichMessageText *linkTo(QWidget *panel, const QString &address, QPoint *at)
{
    for (RichMessageText *text : panel->findChildren<RichMessageText *>()) {
        if (!text->isVisible() || text->visibleRegion().isEmpty())
            continue;
        for (QTextBlock block = text->document()->begin(); block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextFragment fragment = it.fragment();
                QTextCursor cursor(text->document());
                cursor.setPosition(fragment.position() + fragment.length() / 2);
                const QPoint point = text->cursorRect(cursor).center();
                if (text->inAppLinkAt(point) == address) {
                    *at = point;
                    return text;
                }
            }
        }
    }
    return nullptr;
}

} // namespace folivo
