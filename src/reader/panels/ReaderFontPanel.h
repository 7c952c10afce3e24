#pragma once

#include "design/DesignContext.h"
#include "reader/panels/ReaderFontPanelModel.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>

class QLabel;
class QTimer;
class QScrollArea;
class QVBoxLayout;

namespace folivo {

class ReaderPanelHeader;

// One font of the font page: its name and, at the trailing end, the check
// mark, the download's percentage or the size to download.
class ReaderFontRow : public QAbstractButton
{
    Q_OBJECT
public:
    ReaderFontRow(DesignContext design, const ReaderFontPanelModel::Row &row,
                  QWidget *parent = nullptr);
    const ReaderFontPanelModel::Row &row() const { return m_row; }
    void setRow(const ReaderFontPanelModel::Row &row);
    QSize sizeHint() const override { return { 200, 46 }; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    DesignContext m_design;
    ReaderFontPanelModel::Row m_row;
    QTimer *m_spin = nullptr;
};

// The font page: the fonts that suit the book under their group headings; a
// click chooses a font, downloading it first when its file is not here. A
// failed download says so under the list.
class ReaderFontPanel : public QWidget
{
    Q_OBJECT
public:
    ReaderFontPanel(DesignContext design, std::unique_ptr<ReaderFontPanelModel> model,
                    std::function<void()> onBack, QWidget *parent = nullptr);
    ~ReaderFontPanel() override;

    ReaderFontPanelModel &model() { return *m_model; }
    ReaderPanelHeader *header() const { return m_header; }
    QScrollArea *list() const { return m_scroll; }
    QLabel *messageLabel() const { return m_message; }
    QList<ReaderFontRow *> rows() const;
    ReaderFontRow *row(const QString &fontId) const;
    QList<QLabel *> headings() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void rebuild();
    // Progress and choice change the rows' state only: update them in place.
    void refreshRows();
    void applyColors();
    void showMessage(const QString &message);

    DesignContext m_design;
    std::unique_ptr<ReaderFontPanelModel> m_model;
    ReaderPanelHeader *m_header;
    QScrollArea *m_scroll;
    QWidget *m_content;
    QVBoxLayout *m_rows;
    QLabel *m_message;
};

} // namespace folivo
