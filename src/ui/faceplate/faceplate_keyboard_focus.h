#pragma once

// Where the keyboard focus goes when a window opens or a sheet over it closes, and the order in
// which Tab walks a window.

#include <QObject>
#include <QPointer>

#include <functional>
#include <vector>

class QWidget;

namespace quorvel {

// Gives `control` the focus as Tab would, so that it shows its ring at once: focus that the
// program hands out (a window opening, a sheet closing) is otherwise drawn as a click's, unseen.
void focusVisibly(QWidget& control);

// The Tab stops under `root` in reading order: the order of its layouts, left to right and top to
// bottom, a column wholly before the one to its right, a scroll area's content where the area
// stands. Hidden and disabled stops are listed too, in their places.
std::vector<QWidget*> tabStopsAsRead(QWidget& root);

// The first of them that takes the focus now (shown and enabled); null when none does.
QWidget* firstTabStop(QWidget& root);

// Rewrites the window's Tab chain through `root` into reading order. Qt keeps the order in which
// widgets were made, so rows and panels built again later would otherwise come last.
void orderTabsAsRead(QWidget& root);

// Watches a window, or the content of one: whenever it opens, once it is active, the focus shows on
// the control of it that holds the focus, else on `first()` (by default the first Tab stop).
// focusOn() does the same for a given control, such as the one that opened a sheet now closed.
class OpeningFocus final : public QObject {
    Q_OBJECT
public:
    OpeningFocus(QWidget& watched, std::function<QWidget*()> first = {});

    // Focuses `control` visibly now, and again when the window becomes active if it is not yet.
    void focusOn(QWidget* control);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* openingControl() const;

    QWidget& watched_;
    std::function<QWidget*()> first_;
    QPointer<QWidget> pending_;
    bool opening_ = false;
};

} // namespace quorvel
