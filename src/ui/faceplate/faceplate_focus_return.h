#pragma once

// A button disabled while it has keyboard focus (it started something and waits for it) hands
// the focus on, as Qt does. Once the button works again, and the focus is still where Qt put it,
// the focus comes back, so the key that started something can stop it or start it again without
// the user hunting for their place. A button hidden meanwhile, or focus moved by the user, keeps
// what happened. The same holds for a button disabled while a window it opened (a chooser) has
// the focus: its own window, active again, puts the focus somewhere, and the button takes it back
// from there.

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>

class QWidget;

namespace quorvel {

class FocusReturn final : public QObject {
    Q_OBJECT
public:
    explicit FocusReturn(QObject* parent = nullptr);

    // Every button: push, tool, check and the faceplate's own.
    static bool returnsFocus(const QWidget* widget);

    void watch(QWidget* button);
    void release(QWidget* button);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void forget(QObject* button);
    void focusChanged(QWidget* before, QWidget* now);

    struct Handed {
        QPointer<QWidget> to;
        quint64 order = 0; // when, among the buttons that handed the focus on
        // Disabled while its window was in the background: `to` is where that window's
        // activation puts the focus, not known yet.
        bool untilActivation = false;
    };
    QHash<QObject*, Handed> handedTo_;
    quint64 handings_ = 0;
    // Buttons that had the focus when another window took it, until their window is active again.
    QList<QPointer<QWidget>> behind_;
};

} // namespace quorvel
