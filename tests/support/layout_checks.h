#pragma once

// Layout checks of a whole window: what a user would see clipped.

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QWidget;

namespace quorvel::test {

// The text a widget of the window's own kind shows, when it is a text (labels and buttons are).
using ExtraText = std::function<std::optional<QString>(const QWidget*)>;

// The visible labels and buttons of `root`'s window (and what `extraText` names) that are smaller
// than a layout would make them for their content, or reach outside a parent; what a scroll area
// holds may lie outside the part it shows. One line per fault.
QStringList clippedChildren(QWidget& root, const ExtraText& extraText = {});

} // namespace quorvel::test
