#pragma once

#include "design/DesignContext.h"
#include "design/ThemeColor.h"
#include "updates/ChangelogEntry.h"
#include "updates/UpdateChecker.h"

#include <QAbstractButton>
#include <QDialog>
#include <QPointer>

#include <functional>
#include <optional>

class QScrollArea;
class QVBoxLayout;

namespace folivo {

class ThemedText;
class UpdateFrameworkManager;

// Colours of the update screens, over the skin's bg, ink and accent.
namespace UpdateColors {
const ThemeColor &secondary();
const ThemeColor &tertiary();
const ThemeColor &panelFill();
const ThemeColor &panelBorder();
} // namespace UpdateColors

// A full-width button filled with the skin's accent (white bold label), or,
// `filled` false, a plain one in the secondary colour.
class UpdateFillButton : public QAbstractButton
{
    Q_OBJECT
public:
    UpdateFillButton(DesignContext design, const QString &label, bool filled = true,
                     QWidget *parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    DesignContext m_design;
    bool m_filled;
};

// Plain text in a rounded panel that scrolls past `maxHeight` points.
class UpdateNotesPanel : public QWidget
{
    Q_OBJECT
public:
    UpdateNotesPanel(DesignContext design, QWidget *content, int maxHeight,
                     QWidget *parent = nullptr);
    QScrollArea *scrollArea() const { return m_scroll; }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void fitHeight();

    DesignContext m_design;
    QScrollArea *m_scroll;
    QWidget *m_content;
    int m_maxHeight;
};

// The base of the update sheets: 320 points wide, the skin's background,
// the application's appearance, a round icon over a heading; centred over
// its window and kept inside it.
class UpdateSheet : public QDialog
{
    Q_OBJECT
public:
    UpdateSheet(DesignContext design, const QString &iconSymbol, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
    QVBoxLayout *column() const { return m_column; }
    DesignContext m_design;

private:
    QVBoxLayout *m_column;
};

// The screen that blocks an application below the service's minimum: "Update
// Required", the new version and its notes, and "Update Now", which leads to
// the update window. A window-modal sheet without a close button: Escape and
// the window manager's close leave it in place; quitting still closes it.
class ForceUpdateView : public UpdateSheet
{
    Q_OBJECT
public:
    ForceUpdateView(DesignContext design, UpdateFrameworkManager &updates,
                    const std::optional<UpdateChecker::PlatformConfig> &config,
                    QWidget *parent = nullptr);

    void setConfig(const std::optional<UpdateChecker::PlatformConfig> &config);
    std::optional<UpdateChecker::PlatformConfig> config() const { return m_config; }
    // "New version %1" for the config (none without one).
    static std::optional<QString>
    versionLine(const std::optional<UpdateChecker::PlatformConfig> &config);
    UpdateFillButton *updateButton() const { return m_update; }
    ThemedText *versionLabel() const { return m_version; }
    UpdateNotesPanel *notesPanel() const { return m_notesPanel; }

    // The window root closes it when the minimum is met again.
    void release();

public Q_SLOTS:
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    QWidget *m_body;
    ThemedText *m_version;
    ThemedText *m_notes;
    UpdateNotesPanel *m_notesPanel;
    UpdateFillButton *m_update;
    std::optional<UpdateChecker::PlatformConfig> m_config;
    bool m_released = false;
    bool m_quitting = false;
};

// The card that lists once the changelog entries not seen yet that this
// build's track can reach; "Got it", or "Update Now" and "Later" when one
// of them needs a newer version. Every button marks the changelog seen.
class WhatsNewCard : public UpdateSheet
{
    Q_OBJECT
public:
    WhatsNewCard(DesignContext design, UpdateChecker &checker, UpdateFrameworkManager &updates,
                 QWidget *parent = nullptr);

    // The newest version this build's track reaches: "99.99.99" without a
    // newer version known, else its latestDirect, else latest.
    static QString trackLatest(const std::optional<UpdateChecker::PlatformConfig> &latest);
    // The unseen entries up to `bound`, in their order.
    static QList<ChangelogEntry> reachable(const QList<ChangelogEntry> &unseen,
                                           const QString &bound);
    // Its minVersion is newer than the running version.
    static bool needsUpdate(const ChangelogEntry &entry, const QString &running);

    const QList<ChangelogEntry> &frozenEntries() const { return m_frozen; }
    bool isUpdateMode() const;
    UpdateFillButton *primaryButton() const { return m_primary; }
    UpdateFillButton *laterButton() const { return m_later; }
    void freezeEntries();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void rebuild();
    void followBound();

    UpdateChecker &m_checker;
    UpdateFrameworkManager &m_updates;
    QList<ChangelogEntry> m_frozen;
    QString m_bound;
    QWidget *m_body = nullptr;
    UpdateFillButton *m_primary = nullptr;
    UpdateFillButton *m_later = nullptr;
};

// The update window: checking, "Folivo is up to date", or the newer version
// with its notes and "Open Download Page" (an https address only).
class UpdateWindow : public QDialog
{
    Q_OBJECT
public:
    UpdateWindow(DesignContext design, UpdateFrameworkManager &updates, QWidget *parent = nullptr);

    ThemedText *headline() const { return m_headline; }
    ThemedText *detail() const { return m_detail; }
    QAbstractButton *downloadButton() const { return m_download; }
    QAbstractButton *closeButton() const { return m_close; }
    QAbstractButton *retryButton() const { return m_retry; }
    UpdateNotesPanel *notesPanel() const { return m_notesPanel; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();

    DesignContext m_design;
    UpdateFrameworkManager &m_updates;
    ThemedText *m_headline;
    ThemedText *m_detail;
    ThemedText *m_notes;
    UpdateNotesPanel *m_notesPanel;
    QAbstractButton *m_download;
    QAbstractButton *m_retry;
    QAbstractButton *m_close;
    QWidget *m_spinner;
};

} // namespace folivo
