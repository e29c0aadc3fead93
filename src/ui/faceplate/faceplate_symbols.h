#pragma once

// Small line icons of our own for the faceplate's keys, rows and menus.

#include <QColor>
#include <QIcon>
#include <QRectF>

class QPainter;

namespace quorvel {

enum class FaceplateSymbol {
    waveform,
    cableConnector,
    arrowLeftArrowRight,
    speakerWave,
    speakerSlash,
    chevronDown,
    checkmark,
    play,
    pause,
    stop,
    opticalDisc,
    recordCircle,
    gear,
    sliders,
    arrowClockwise,
    wrenchAndScrewdriver,
    plus,
    folder,
    externalDrive,
    xmark,
    trash,
    ellipsis,
    lockFill,
};

// Draws the symbol centred in `box` (its side is the symbol's size, like a font size), in `colour`.
void paintFaceplateSymbol(QPainter& painter, FaceplateSymbol symbol, const QRectF& box, const QColor& colour);

// The symbol as an icon of `size` device-independent pixels, for menus and plain buttons.
QIcon faceplateSymbolIcon(FaceplateSymbol symbol, const QColor& colour, int size = 16);

} // namespace quorvel
