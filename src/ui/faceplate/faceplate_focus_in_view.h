#pragma once

// Keeps the control that takes the focus inside a scroll area in sight, in both directions.

class QScrollArea;

namespace quorvel {

// Scrolls `area` to whatever inside it takes the focus, together with the label that names it (a
// QLabel whose buddy it is), so a field never arrives with its label scrolled away. Qt scrolls
// only when Tab moves within the area, and then only to a text field's cursor; a control reached
// from outside it (Shift+Tab from the next column, a shortcut) is brought into sight here too. A
// control in sight that what it did moves (a row added above an Add button) is kept in sight.
void keepFocusInView(QScrollArea& area);

} // namespace quorvel
