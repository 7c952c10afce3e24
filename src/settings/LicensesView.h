#pragma once

#include "design/DesignContext.h"
#include "settings/LicenseCatalogue.h"

#include <QAbstractButton>
#include <QDialog>

#include <functional>

class QPlainTextEdit;
class QStackedWidget;
class QVBoxLayout;

namespace folivo {

class ThemedText;

// One row of the acknowledgements list: the component's name and its licence
// and version, tinted while the pointer is over it; a click opens its page.
class LicenseRow : public QAbstractButton
{
    Q_OBJECT
public:
    LicenseRow(DesignContext design, LicenseEntry entry, QWidget *parent = nullptr);
    const LicenseEntry &entry() const { return m_entry; }
    bool isHovered() const { return m_hovered; }
    QSize sizeHint() const override;

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    DesignContext m_design;
    LicenseEntry m_entry;
    bool m_hovered = false;
};

// A component's page: its facts (name, version, licence, homepage) and its
// full licence text, both selectable.
class LicenseDetailView : public QWidget
{
    Q_OBJECT
public:
    LicenseDetailView(DesignContext design, std::function<void(const QUrl &)> openUrl,
                      QWidget *parent = nullptr);
    void setEntry(const LicenseEntry &entry);
    const LicenseEntry &entry() const { return m_entry; }
    QAbstractButton *homepageButton() const { return m_homepage; }
    QPlainTextEdit *fullText() const { return m_text; }
    // Opens `homepage` when it forms a valid address; else does nothing.
    void openHomepage(const QString &homepage);

private:
    DesignContext m_design;
    std::function<void(const QUrl &)> m_openUrl;
    LicenseEntry m_entry;
    QList<ThemedText *> m_values;
    QAbstractButton *m_homepage = nullptr;
    QPlainTextEdit *m_text = nullptr;
};

// The open-source acknowledgements sheet: the components grouped by category,
// and a page per component with its full licence text. The catalogue is read
// off the interface thread the first time; the list fills in when it is ready.
class LicensesView : public QDialog
{
    Q_OBJECT
public:
    explicit LicensesView(const DesignContext &design, QWidget *parent = nullptr);
    ~LicensesView() override;

    // Where homepages open; the desktop's browser unless replaced (tests).
    void setOpenUrl(std::function<void(const QUrl &)> openUrl);

    bool isLoaded() const { return m_loaded; }
    QList<LicenseRow *> rows() const;
    // The section titles as shown, in order.
    QStringList sectionTitles() const;
    LicenseDetailView *detail() const { return m_detail; }
    bool isShowingDetail() const;
    QAbstractButton *doneButton() const { return m_done; }
    QAbstractButton *backButton() const { return m_back; }
    void showList();
    void showEntry(const LicenseEntry &entry);

Q_SIGNALS:
    void loaded();

private:
    void fill(const QList<LicenseEntry> &entries);

    DesignContext m_design;
    std::function<void(const QUrl &)> m_openUrl;
    QStackedWidget *m_pages = nullptr;
    QVBoxLayout *m_list = nullptr;
    LicenseDetailView *m_detail = nullptr;
    ThemedText *m_title = nullptr;
    QAbstractButton *m_done = nullptr;
    QAbstractButton *m_back = nullptr;
    bool m_loaded = false;
};

} // namespace folivo
