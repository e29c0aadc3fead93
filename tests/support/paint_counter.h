#pragma once

// Counts the paint events of every widget it is installed on.

#include <QEvent>
#include <QObject>

#include <map>

namespace quorvel::test {

struct PaintCounter : QObject {
    std::map<QObject*, int> paints;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints[watched];
        return false;
    }
};

} // namespace quorvel::test
