#pragma once

#include "design/DesignContext.h"
#include "service/LibraryBook.h"

#include <QByteArray>
#include <QImage>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QLabel;
class QLineEdit;

namespace folivo {

class BookJacketView;
class CoverImageCache;
class GlassSurface;

// The panel in which a book's title, author and (for a book on this device)
// cover are edited: a dimmed layer over its parent with a card in the
// middle. It writes nothing: OK hands the texts as typed and the picked
// cover as PNG to onSave; Cancel, Escape and a click beside the card run
// onCancel. Its owner removes it in both.
class BookInfoDialog : public QWidget
{
    Q_OBJECT
public:
    struct Services
    {
        DesignContext design;
        CoverImageCache &covers;
        std::optional<QString> coverPath; // the book's cover file, when it has one
        bool canChangeCover = false; // the book opens from this device's files
        // Asks for an image file; empty for none. Unset: the file dialog.
        std::function<QString(QWidget *parent)> chooseFile;
    };
    using SaveHandler = std::function<void(const QString &title, const QString &author,
                                           const std::optional<QByteArray> &png)>;

    BookInfoDialog(Services services, const LibraryBook &book, std::function<void()> onCancel,
                   SaveHandler onSave, QWidget *parent);

    QLineEdit *titleField() const { return m_title; }
    QLineEdit *authorField() const { return m_author; }
    QAbstractButton *coverButton() const { return m_coverButton; }
    QAbstractButton *okButton() const { return m_ok; }
    QAbstractButton *cancelButton() const { return m_cancel; }
    // The refusal of the last picked file, when it was refused.
    QString coverMessage() const;
    bool hasPickedCover() const { return m_pickedPng.has_value(); }

    // The book's cover file, once it has been looked up.
    void setCoverPath(const std::optional<QString> &path);
    // Reads the file as the new cover (off the GUI thread); pickFinished
    // tells when it has been taken or refused.
    void pickCoverFile(const QString &filePath);
    void cancel();
    void save();

Q_SIGNALS:
    void pickFinished();

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void chooseCover();
    void layoutCard();
    void applyColors();

    Services m_services;
    LibraryBook m_book;
    std::function<void()> m_onCancel;
    SaveHandler m_onSave;
    GlassSurface *m_card;
    QLabel *m_header;
    QWidget *m_divider;
    QLineEdit *m_title;
    QLineEdit *m_author;
    QAbstractButton *m_coverButton = nullptr;
    BookJacketView *m_jacket = nullptr;
    QLabel *m_coverMessage = nullptr;
    QList<QLabel *> m_rowLabels;
    QAbstractButton *m_cancel;
    QAbstractButton *m_ok;
    QImage m_pickedImage;
    std::optional<QByteArray> m_pickedPng;
    quint64 m_pick = 0;
    bool m_answered = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

public:
    ~BookInfoDialog() override;
};

} // namespace folivo
