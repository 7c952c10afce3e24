#pragma once

#include "design/DesignContext.h"
#include "library/window/LibraryController.h"

#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;

namespace folivo {

class LivoButton;

// The library's notice at the foot of the shelf: the error banner (warning
// sign, the text as given, a close button), an offer on the same card (its
// text, its action, a close button) or else the toast (the page's colour on
// a rounded capsule of the ink, with "View" for "Moved to Recently
// Deleted").
class LibraryNoticeBar : public QWidget
{
    Q_OBJECT
public:
    LibraryNoticeBar(DesignContext design, LibraryController &controller,
                     QWidget *parent = nullptr);
    // The notice on the bar (none while hidden): what a person reads there.
    const std::optional<LibraryNotice> &shownNotice() const { return m_notice; }

    QLabel *textLabel() const { return m_text; }
    LivoButton *closeButton() const { return m_close; }
    QPushButton *viewButton() const { return m_view; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // The widest the text runs on one line before it wraps.
    static constexpr int maxTextWidth = 520;

    void refresh();
    // The text takes the appearance the bar is drawn in.
    void recolour();

    DesignContext m_design;
    LibraryController &m_controller;
    std::optional<LibraryNotice> m_notice;
    QLabel *m_icon;
    QLabel *m_text;
    LivoButton *m_close;
    QPushButton *m_view;
};

} // namespace folivo
