// Discussion panel benchmark: the time to show the panel on a conversation
// of 200 turns (rows built, laid out and painted once), beside a peer that
// shows the same texts as plain labels in a scroll area; and the GUI
// thread's time per frame while an answer grows at 60 updates a second
// (the panel lays out its last row again and repaints), 50th and 95th
// percentile and maximum, beside plain labels updated alike. One run.
// The panel builds only the rows near the part in view; the figures say how
// many it built and that the newest answer was among them.
// Needs a display or QT_QPA_PLATFORM=offscreen.

#include "../tests/discuss/engine/DiscussViewModelFixture.h"
#include "ServiceDouble.h"
#include "TestHome.h"
#include "TestServices.h"

#include "design/AppearanceManager.h"
#include "discuss/engine/QuoteHolder.h"
#include "discuss/panel/DiscussPanel.h"
#include "discuss/panel/DiscussPanelModel.h"
#include "discuss/panel/MessageListView.h"
#include "discuss/panel/MessageRow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace folivo;

namespace {

QString answerText(int i)
{
    return QStringLiteral("Answer %1. The harbour was quiet at dawn ([Page 1](folivo://page/1)); "
                          "Ishmael walked along the pier while the ships rocked in the grey "
                          "water.\n\n- The **whale** rose from the sea.\n- Ahab watched in "
                          "silence.\n\nThe chapter closes on the *voyage* ahead.")
        .arg(i);
}

void settle()
{
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
}

struct Frames
{
    double p50 = 0;
    double p95 = 0;
    double max = 0;
};

Frames percentiles(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    return { times[times.size() / 2], times[times.size() * 95 / 100], times.back() };
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    TestHome home;
    ServiceDouble service;
    if (!service.start()) {
        std::fprintf(stderr, "the service double did not start\n");
        return 1;
    }
    DiscussRoutes::install(service);
    TestServices::Options options;
    options.serviceAddress = service.baseUrl();
    TestServices root(home, options);
    const QString bookId = QStringLiteral("user-bench");
    const BookContentResponse book = DiscussBooks::reflowBook(bookId);
    if (!DiscussBooks::store(book)) {
        std::fprintf(stderr, "the book could not be stored\n");
        return 1;
    }
    DiscussViewModel::Setup setup;
    setup.bookId = bookId;
    setup.renderMode = RenderMode::Reflow;
    setup.reader.bookContent = std::make_shared<const BookContentResponse>(book);
    auto vm = DiscussViewModel::create(DiscussViewModelFixture::servicesOf(root.root()), setup);

    // A conversation of 200 turns.
    QList<UiTurn> turns;
    QStringList texts;
    for (int i = 0; i < 100; ++i) {
        turns.append(UiTurn::make(QStringLiteral("user"), QStringLiteral("Question %1?").arg(i)));
        turns.append(UiTurn::make(QStringLiteral("assistant"), answerText(i)));
        texts << turns.at(turns.size() - 2).content << turns.last().content;
    }
    const QString threadId = vm->activeThreadId();
    vm->records().commitThreadTurns(threadId, turns, std::nullopt);
    vm->startNewConversation();
    vm->selectThread(threadId);
    if (vm->turns().size() != turns.size()) {
        std::fprintf(stderr, "the conversation did not open (%lld turns)\n",
                     qlonglong(vm->turns().size()));
        return 1;
    }

    // 1. Showing the panel.
    QuoteHolder quotes;
    QElapsedTimer timer;
    timer.start();
    DiscussPanel::Services services { root->design(),
                                      root->clock(),
                                      &root->notifications(),
                                      &root->defaults(),
                                      &quotes,
                                      nullptr,
                                      {},
                                      {},
                                      {} };
    auto panel
        = std::make_unique<DiscussPanel>(vm, std::move(services), DiscussPanelHeader::Actions {});
    panel->resize(420, 900);
    panel->show();
    settle();
    panel->repaint();
    const double panelMs = double(timer.nsecsElapsed()) / 1e6;
    const int rows = panel->list()->rowCount();
    const int built = panel->list()->builtRowCount();
    if (!panel->list()->row(rows - 1) || !panel->list()->row(rows - 1)->isVisible()
        || !panel->list()->isAtBottom()) {
        std::fprintf(stderr, "the newest answer is not in view\n");
        return 1;
    }

    timer.restart();
    QScrollArea peer;
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    for (const QString &text : std::as_const(texts)) {
        auto *label = new QLabel(text, content);
        label->setWordWrap(true);
        column->addWidget(label);
    }
    peer.setWidget(content);
    peer.setWidgetResizable(true);
    peer.resize(420, 900);
    peer.show();
    settle();
    peer.repaint();
    const double peerMs = double(timer.nsecsElapsed()) / 1e6;

    // 2. An answer growing at 60 updates a second: the GUI thread's work per
    // update (the row laid out again, the list repainted).
    MessageRow *last = panel->list()->row(rows - 1);
    MessageRowState state = last->state();
    state.streaming = true;
    std::vector<double> panelFrames;
    std::vector<double> peerFrames;
    QLabel *peerLast = content->findChildren<QLabel *>().last();
    QString grown = state.turn.content;
    for (int i = 0; i < 300; ++i) {
        grown += (i % 40 == 39) ? QStringLiteral("\n\n- More") : QStringLiteral(" word");
        state.turn.content = grown;
        timer.restart();
        last->setState(state);
        settle();
        panel->list()->viewport()->repaint();
        panelFrames.push_back(double(timer.nsecsElapsed()) / 1e6);

        timer.restart();
        peerLast->setText(grown);
        settle();
        peer.viewport()->repaint();
        peerFrames.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    const Frames p = percentiles(panelFrames);
    const Frames f = percentiles(peerFrames);
    std::printf("show a 200-turn conversation: panel %.1f ms (%d rows, %d built), plain labels "
                "%.1f ms, ratio %.2f\n",
                panelMs, rows, built, peerMs, panelMs / peerMs);
    std::printf("frame while streaming (300 updates): panel p50 %.2f ms, p95 %.2f ms, max %.2f "
                "ms; plain label p50 %.2f ms, p95 %.2f ms, max %.2f ms; p95 ratio %.2f; "
                "budget at 60 updates a second 16.7 ms\n",
                p.p50, p.p95, p.max, f.p50, f.p95, f.max, p.p95 / f.p95);
    panel.reset();
    return 0;
}
