/*
 * Keeps the colours in one constant object and hands out references to them, so painting code can
 * fetch a colour on each repaint without building it. Variations are made as copies: withOpacity()
 * returns a changed colour, and darkPalette() assembles a new palette from the shared ones.
 */
#include "ui/faceplate/faceplate_palette.h"

namespace quorvel {

namespace {

// Each colour is given as red, green and blue fractions from 0 to 1 and is fully opaque.
struct Colours {
    QColor charcoal = QColor::fromRgbF(0.035f, 0.039f, 0.041f);
    QColor graphite = QColor::fromRgbF(0.09f, 0.098f, 0.102f);
    QColor nearBlack = QColor::fromRgbF(0.018f, 0.021f, 0.022f);
    QColor greenBlack = QColor::fromRgbF(0.025f, 0.034f, 0.033f);
    QColor edge = QColor::fromRgbF(0.255f, 0.268f, 0.272f);
    QColor cream = QColor::fromRgbF(0.9f, 0.875f, 0.805f);
    QColor labelGrey = QColor::fromRgbF(0.59f, 0.59f, 0.55f);
    QColor dimGrey = QColor::fromRgbF(0.355f, 0.365f, 0.35f);
    QColor green = QColor::fromRgbF(0.18f, 0.8f, 0.41f);
    QColor amber = QColor::fromRgbF(1.0f, 0.65f, 0.145f);
    QColor red = QColor::fromRgbF(1.0f, 0.22f, 0.16f);
};

// Built once, on first use from any thread (function-local statics are guarded).
const Colours& colours()
{
    static const Colours instance;
    return instance;
}

} // namespace

// The reference stays valid until the program's statics are destroyed, so a paint routine may hold
// on to it.
const QColor& FaceplatePalette::charcoal() { return colours().charcoal; }
const QColor& FaceplatePalette::graphite() { return colours().graphite; }
const QColor& FaceplatePalette::nearBlack() { return colours().nearBlack; }
const QColor& FaceplatePalette::greenBlack() { return colours().greenBlack; }
const QColor& FaceplatePalette::edge() { return colours().edge; }
const QColor& FaceplatePalette::cream() { return colours().cream; }
const QColor& FaceplatePalette::labelGrey() { return colours().labelGrey; }
const QColor& FaceplatePalette::dimGrey() { return colours().dimGrey; }
const QColor& FaceplatePalette::green() { return colours().green; }
const QColor& FaceplatePalette::amber() { return colours().amber; }
const QColor& FaceplatePalette::red() { return colours().red; }

QColor FaceplatePalette::withOpacity(const QColor& colour, double opacity)
{
    // Works on a copy, as the argument is often one of the shared colours.
    QColor result = colour;
    // Scales the alpha the colour already has: 0.5 with an opacity of 0.5 gives 0.25. The product
    // has to stay within 0 to 1.
    result.setAlphaF(static_cast<float>(colour.alphaF() * opacity));
    return result;
}

// Roles not listed here, such as LinkVisited, keep what a default QPalette gives them.
QPalette FaceplatePalette::darkPalette()
{
    QPalette p;
    // Sets one role for the three colour groups, so none is left at Qt's default.
    const auto set = [&p](QPalette::ColorRole role, const QColor& active, const QColor& disabled) {
        p.setColor(QPalette::Active, role, active);
        // The same as active, so a window does not change its colours when it goes to the
        // background.
        p.setColor(QPalette::Inactive, role, active);
        p.setColor(QPalette::Disabled, role, disabled);
    };
    set(QPalette::Window, charcoal(), charcoal());
    set(QPalette::WindowText, cream(), dimGrey());
    set(QPalette::Base, nearBlack(), nearBlack());
    set(QPalette::AlternateBase, graphite(), graphite());
    set(QPalette::Text, cream(), dimGrey());
    set(QPalette::Button, graphite(), graphite());
    set(QPalette::ButtonText, cream(), dimGrey());
    set(QPalette::BrightText, Qt::white, dimGrey());
    set(QPalette::PlaceholderText, dimGrey(), dimGrey());
    set(QPalette::ToolTipBase, nearBlack(), nearBlack());
    set(QPalette::ToolTipText, cream(), cream());
    set(QPalette::Highlight, edge(), edge());
    set(QPalette::HighlightedText, cream(), dimGrey());
    set(QPalette::Link, amber(), dimGrey());
    set(QPalette::Light, edge(), edge());
    set(QPalette::Midlight, edge(), edge());
    set(QPalette::Mid, graphite(), graphite());
    set(QPalette::Dark, nearBlack(), nearBlack());
    set(QPalette::Shadow, Qt::black, Qt::black);
    return p;
}

} // namespace quorvel
