#pragma once

#include "DiscussRoutes.h"
#include "EventLoopWait.h"
#include "Journey.h"

#include "discuss/composer/Composer.h"
#include "discuss/composer/RichMessageText.h"
#include "discuss/panel/DiscussPanel.h"
#include "discuss/panel/DiscussPanelModel.h"
#include "reader/area/ReaderAreaController.h"
#include "reader/area/ReaderAreaView.h"
#include "reader/area/ReaderDiscussionButton.h"

#include <QApplication>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QWidget>
#include <QtTest>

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

// Opens the reader's discussion column if it is closed, with its button;
// its composer, or none (recorded in the running test) when it did not open.
inline Composer *openDiscussion(Journey &journey)
{
    ReaderAreaView *reader = journey.reader();
    if (!reader->controller().isDiscussPanelOpen())
        Journey::click(reader->discussButton());
    if (!folivo::waitInEventLoop(
            [reader] { return reader->discussPanel() && reader->discussPanel()->isVisible(); })) {
        QTest::qFail("the discussion did not open", __FILE__, __LINE__);
        return nullptr;
    }
    return reader->discussPanel()->findChild<Composer *>();
}

// Opens the reader's discussion column if it is closed, and asks the
// question about the teacup from its composer with keys, as a person does.
// Failures are recorded in the running test.
inline void askAboutTheTeacup(Journey &journey)
{
    Composer *composer = openDiscussion(journey);
    QVERIFY(composer);
    Journey::click(composer);
    FOLIVO_TRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(composer));
    QTest::keyClicks(composer, QStringLiteral("What is smaller than a teacup?"));
    QTest::keyClick(composer, Qt::Key_Return);
}

// The answer to the question about the teacup cites the passage the book's
// search found (rendered as `render`), and its citation moves the reader to
// it. Failures are recorded in the running test.
inline void followSearchedCitation(Journey &journey, const QString &render)
{
    ReaderAreaView *reader = journey.reader();
    const QString found
        = journey.discussion().toolResults.first().value(QLatin1String("result")).toString();
    QVERIFY2(found.contains(QStringLiteral("teacup")), qPrintable(found));
    const std::optional<DiscussRoutes::DefaultCitation> cited = DiscussRoutes::citationOf(found);
    QVERIFY2(cited, qPrintable(found));
    FOLIVO_TRY_VERIFY_WITH_TIMEOUT(
        answersShown(reader->discussPanel()).contains(QStringLiteral("The book says")), 20000);
    // The citation is followed from the finished answer: while it streams,
    // the message's text is laid out anew with each piece.
    FOLIVO_TRY_VERIFY_WITH_TIMEOUT(!reader->discussPanel()->panelModel().model().streaming(),
                                   20000);
    journey.render(render);
    QPoint at;
    RichMessageText *text = nullptr;
    FOLIVO_TRY_VERIFY2((text = linkTo(reader->discussPanel(), cited->address, &at)),
                       qPrintable(answersShown(reader->discussPanel())));
    Journey::click(text->viewport(), at);
    FOLIVO_TRY_VERIFY2_WITH_TIMEOUT(journey.pageText().contains(QStringLiteral("teacup")),
                                    qPrintable(journey.pageText()), 15000);
}

} // namespace folivo
