#pragma once

#include <QObject>
#include <QString>

#include <functional>

namespace folivo {

class SearchViewModel;

// Posted by the reader when the search command is given while its search
// panel is shown: the panel focuses its field again.
inline const QString focusSearchInputNotification = QStringLiteral("FolivoFocusSearchInput");

// The keyboard facts the search panels read: a hardware keyboard is present
// and no on-screen keyboard covers anything. On the desktop both are fixed
// when the object is made. One per composition root, handed to the panels.
class SearchInputDevice : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool hasHardwareKeyboard READ hasHardwareKeyboard CONSTANT)
    Q_PROPERTY(double keyboardHeight READ keyboardHeight CONSTANT)
public:
    using QObject::QObject;

    bool hasHardwareKeyboard() const { return true; }
    double keyboardHeight() const { return 0; }
};

// Hands every later change of a reader search model's query, trimmed, to
// `write` (the reader's live search query). Not called for the query the
// model holds when the relay is made. Lives as long as the reader's search
// side panel is shown: the reader makes it with the panel and deletes it with
// the panel (it is the panel's child when given the panel as parent).
class SearchLiveQueryRelay : public QObject
{
    Q_OBJECT
public:
    SearchLiveQueryRelay(SearchViewModel &viewModel, std::function<void(const QString &)> write,
                         QObject *parent = nullptr);
};

} // namespace folivo
