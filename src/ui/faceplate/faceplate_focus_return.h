#pragma once

// A button disabled while it has keyboard focus (it started something and waits for it) hands
// the focus on, as Qt does. Once the button works again, and the focus is still where Qt put it,
// the focus comes back, so the key that started something can stop it or start it again without
// the user hunting for their place. A button hidden meanwhile, or focus moved by the user, keeps
// what happened.

#include <QHash>
#include <QObject>
#include <QPointer>

class QWidget;

namespace quorvel {

class FocusReturn final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Every button: push, tool, check and the faceplate's own.
    static bool returnsFocus(const QWidget* widget);

    void watch(QWidget* button);
    void release(QWidget* button);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void forget(QObject* button);

    struct Handed {
        QPointer<QWidget> to;
        quint64 order = 0; // when, among the buttons that handed the focus on
    };
    QHash<QObject*, Handed> handedTo_;
    quint64 handings_ = 0;
};

} // namespace quorvel
