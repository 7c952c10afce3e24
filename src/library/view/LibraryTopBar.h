#pragma once

#include "design/DesignContext.h"

#include <QWidget>

class QLabel;

namespace folivo {

class LivoButton;

// The band along the top of the library: "Import" at the leading end, the
// scope's title in the middle
// (with a clear button while a favorites folder is chosen) and, at the
// trailing end, an optional update badge and the capsule of four icon
// buttons: Favorites, Search, Filter & Sort (dotted while a filter is
// active) and Settings. The band hides its buttons in selection mode.
class LibraryTopBar : public QWidget
{
    Q_OBJECT
public:
    // The buttons' label frame and icon size, in points.
    static constexpr int buttonWidth = 40;
    static constexpr int buttonHeight = 32;
    static constexpr int iconSize = 17;

    explicit LibraryTopBar(DesignContext design, QWidget *parent = nullptr);

    void setTitle(const QString &title, bool canClearScope);
    void setFilterActive(bool active);
    bool isFilterActive() const { return m_filterActive; }
    // None hides the update badge.
    void setUpdateVersion(const std::optional<QString> &version);
    void setButtonsVisible(bool visible);

    QLabel *titleLabel() const { return m_title; }
    LivoButton *clearScopeButton() const { return m_clear; }
    LivoButton *favoritesButton() const { return m_favorites; }
    LivoButton *searchButton() const { return m_search; }
    LivoButton *filterButton() const { return m_filter; }
    LivoButton *settingsButton() const { return m_settings; }
    LivoButton *updateBadge() const { return m_update; }
    LivoButton *importButton() const { return m_import; }

Q_SIGNALS:
    void importRequested();
    void clearScopeRequested();
    void favoritesRequested();
    void searchRequested();
    void filterRequested();
    void settingsRequested();
    void updateRequested();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    LivoButton *makeButton(const QString &symbol, const QString &name, const QString &tip);

    DesignContext m_design;
    QLabel *m_title;
    LivoButton *m_clear;
    QWidget *m_group;
    LivoButton *m_favorites;
    LivoButton *m_search;
    LivoButton *m_filter;
    LivoButton *m_settings;
    LivoButton *m_update;
    LivoButton *m_import;
    bool m_filterActive = false;
};

} // namespace folivo
