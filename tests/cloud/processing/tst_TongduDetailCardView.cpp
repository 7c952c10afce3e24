#include "../../import/ImportFlowWorld.h"
#include "../../support/WidgetRender.h"

#include "cloud/processing/TongduDetailCard.h"
#include "cloud/processing/TongduDetailCardView.h"
#include "design/LivoDialogCenter.h"
#include "design/widgets/WidgetAppearance.h"
#include "library/store/BookContentResponse.h"
#include "library/store/BundleManifest.h"
#include "library/store/LocalBookStore.h"
#include "library/store/VectorProgressSidecar.h"

#include <QApplication>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace folivo;

namespace {

const QString viewBookId = QStringLiteral("user-00000000000000aa");

bool writeViewFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

bool labelShown(const QWidget *root, const QString &text)
{
    for (const QLabel *label : root->findChildren<QLabel *>())
        if (label->isVisible() && label->text() == text)
            return true;
    return false;
}

} // namespace

// The Digest card as a person meets it: each face drawn, Stop asked about
// and Retry pressed with the mouse and the keyboard.
class TestTongduDetailCardView : public QObject
{
    Q_OBJECT

    std::unique_ptr<ImportFlowWorld> m_world;

    std::unique_ptr<TongduDetailCard> makeCard()
    {
        TongduDetailCard::Services services;
        services.cloudImport = m_world->cloud;
        services.defaults = &m_world->root->defaults();
        services.dialogs = &m_world->root->dialogs();
        services.library = m_world->library;
        auto card = std::make_unique<TongduDetailCard>(viewBookId, services);
        QSignalSpy loaded(card.get(), &TongduDetailCard::loaded);
        card->load();
        if (loaded.isEmpty())
            loaded.wait(5000);
        return card;
    }

    // The card in a top-level window of its own, as the popup holds it.
    static std::unique_ptr<TongduDetailCardView> show(DesignContext design, TongduDetailCard &card)
    {
        auto view = std::make_unique<TongduDetailCardView>(design, card);
        view->show();
        view->activateWindow();
        return view;
    }

    static void renderBoth(QWidget *view, const QString &name)
    {
        for (const bool dark : { false, true }) {
            WidgetAppearance::pin(view, dark ? ColorScheme::Dark : ColorScheme::Light);
            QCoreApplication::processEvents();
            const QImage image = renderWidget(view, name, dark);
            QVERIFY(!image.isNull());
        }
        WidgetAppearance::pin(view, std::nullopt);
    }

    bool writeBook(const QString &format, int pages)
    {
        BookContentResponse content;
        content.book.id = viewBookId;
        content.book.title = QStringLiteral("Field Notes");
        content.book.format = format;
        content.book.fileName = QStringLiteral("Field Notes.") + format;
        content.pages = QList<BookPageText>();
        for (int i = 1; i <= pages; ++i)
            content.pages->append({ i, QStringLiteral("An ordinary page of plain text, %1.").arg(i) });
        return LocalBookStore::saveContent(content).hasValue()
            && writeViewFile(LocalBookStore::txtPath(viewBookId), "Some text.");
    }

private Q_SLOTS:
    void init()
    {
        m_world = std::make_unique<ImportFlowWorld>();
        QVERIFY(m_world->build());
    }
    void cleanup() { m_world.reset(); }

    void readyFace()
    {
        QVERIFY(writeBook(QStringLiteral("txt"), 412));
        BundleManifest manifest;
        manifest.vectors = BundleManifest::VectorInfo();
        manifest.vectors->modelId = QStringLiteral("gemini-embedding-001");
        QVERIFY(writeViewFile(LocalBookStore::manifestPath(viewBookId),
                              QJsonDocument(manifest.toJson()).toJson()));
        LocalBookStore::VectorProgressSidecar sidecar;
        sidecar.completedChunks = sidecar.totalChunks = 1;
        sidecar.chunkerVersion = QString::fromUtf16(LocalBookStore::CurrentChunkerVersion);
        QVERIFY(writeViewFile(LocalBookStore::chunksPath(viewBookId), "[]"));
        QVERIFY(writeViewFile(LocalBookStore::vectorsPath(viewBookId), QByteArray(16, '\0')));
        QVERIFY(writeViewFile(LocalBookStore::vectorProgressPath(viewBookId),
                              QJsonDocument(sidecar.toJson()).toJson()));
        auto card = makeCard();
        QVERIFY(card->isLoaded());
        auto view = show(m_world->root->design(), *card);
        QVERIFY(labelShown(view.get(), QStringLiteral("Digest Ready")));
        QVERIFY(labelShown(view.get(),
                           QStringLiteral("Processed in the cloud — original file deleted after processing")));
        QCOMPARE(view->width(), 296);
        renderBoth(view.get(), QStringLiteral("digest-card-ready"));
    }

    void progressFaceStopsAfterConfirmation()
    {
        QVERIFY(writeBook(QStringLiteral("txt"), 3));
        m_world->cloud->enqueue(viewBookId);
        auto card = makeCard();
        auto view = show(m_world->root->design(), *card);
        QVERIFY(labelShown(view.get(), QStringLiteral("Digesting…")));
        QVERIFY(labelShown(view.get(), QStringLiteral("Queued")));
        renderBoth(view.get(), QStringLiteral("digest-card-progress"));
        LivoDialogCenter &dialogs = m_world->root->dialogs();

        // Space on the focused Stop asks; "Cancel" leaves everything as it was.
        QVERIFY(view->stopButton());
        QCOMPARE(view->stopButton()->accessibleName(), QStringLiteral("Stop"));
        view->stopButton()->setFocus();
        QTest::keyClick(view->stopButton(), Qt::Key_Space);
        QVERIFY(dialogs.current());
        QCOMPARE(dialogs.current()->title,
                 QStringLiteral("Are you sure you want to cancel digesting this file?"));
        dialogs.dismiss();
        QVERIFY(m_world->cloud->isProcessing(viewBookId));
        QVERIFY(view->isVisible());

        // A click asks again; "Stop Digest" stops the book and closes the card.
        QTest::mouseClick(view->stopButton(), Qt::LeftButton);
        const LivoDialogSpec spec = *dialogs.current();
        dialogs.dismiss();
        spec.actions.first().perform({});
        QVERIFY(!m_world->cloud->isProcessing(viewBookId));
        QVERIFY(!view->isVisible());
    }

    void failedFaceRetries_data()
    {
        QTest::addColumn<bool>("byKey");
        QTest::newRow("click") << false;
        QTest::newRow("Return") << true;
    }

    void failedFaceRetries()
    {
        QFETCH(bool, byKey);
        QVERIFY(writeBook(QStringLiteral("txt"), 3));
        m_world->signIn(QStringLiteral("alice"));
        m_world->setConsent(true);
        CloudImportFailure failure;
        failure.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        failure.filename = QStringLiteral("Field Notes.txt");
        failure.message = QStringLiteral("The service could not read this file.");
        failure.recoverySuggestion = QStringLiteral("Check the file and try again.");
        failure.bookId = viewBookId;
        m_world->cloud->setFailure(failure);
        auto card = makeCard();
        auto view = show(m_world->root->design(), *card);
        QVERIFY(labelShown(view.get(), QStringLiteral("Digest Failed")));
        QVERIFY(labelShown(view.get(), failure.message));
        if (!byKey)
            renderBoth(view.get(), QStringLiteral("digest-card-failed"));
        QPushButton *retry = view->retryButton();
        QVERIFY(retry);
        QVERIFY(retry->isEnabled());
        if (byKey) {
            QTRY_VERIFY(retry->hasFocus() || QApplication::focusWidget() == nullptr);
            retry->setFocus();
            QTest::keyClick(retry, Qt::Key_Return);
        } else {
            QTest::mouseClick(retry, Qt::LeftButton);
        }
        QVERIFY(m_world->cloud->isProcessing(viewBookId));
        QVERIFY(!view->isVisible());
    }

    void retryDisabledWithoutConsent()
    {
        QVERIFY(writeBook(QStringLiteral("txt"), 3));
        m_world->setConsent(false);
        CloudImportFailure failure;
        failure.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        failure.message = QStringLiteral("Stopped.");
        failure.bookId = viewBookId;
        m_world->cloud->setFailure(failure);
        auto card = makeCard();
        auto view = show(m_world->root->design(), *card);
        QVERIFY(view->retryButton());
        QVERIFY(!view->retryButton()->isEnabled());
        QTest::mouseClick(view->retryButton(), Qt::LeftButton);
        QVERIFY(!m_world->cloud->isProcessing(viewBookId));
        QVERIFY(view->isVisible());
    }
};

QTEST_MAIN(TestTongduDetailCardView)
#include "tst_TongduDetailCardView.moc"
