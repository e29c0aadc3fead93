#pragma once

// The faceplate's fixed colours, shared by every window.

#include <QColor>
#include <QPalette>

namespace quorvel {

class FaceplatePalette {
public:
    static const QColor& charcoal();
    static const QColor& graphite();
    static const QColor& nearBlack();
    static const QColor& greenBlack();
    static const QColor& edge();
    static const QColor& cream();
    static const QColor& labelGrey();
    static const QColor& dimGrey();
    static const QColor& green();
    static const QColor& amber();
    static const QColor& red();

    // The colour with its alpha multiplied by opacity.
    static QColor withOpacity(const QColor& colour, double opacity);

    // A dark widget palette built from the faceplate colours, for the windows' dark appearance.
    static QPalette darkPalette();
};

} // namespace quorvel
