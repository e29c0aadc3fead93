#pragma once

// The application's own style for the length of a test, as the application installs it: focus
// rings and the like are judged as the user sees them.

#include "ui/faceplate/faceplate_style.h"

#include <QApplication>
#include <QStyleFactory>

namespace quorvel::test {

struct FaceplateStyleInstalled {
    QString previous = QApplication::style()->name();
    FaceplateStyleInstalled() { QApplication::setStyle(new FaceplateStyle); }
    ~FaceplateStyleInstalled() { QApplication::setStyle(QStyleFactory::create(previous)); }
};

} // namespace quorvel::test
