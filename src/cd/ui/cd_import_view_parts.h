#pragma once

// Small pieces the CD window's views share.

#include <QLabel>
#include <QString>

namespace quorvel {

// Views redraw from the model on every change; a label is only touched when its text differs.
inline void setTextIfChanged(QLabel* label, const QString& text)
{
    if (label->text() != text)
        label->setText(text);
}

} // namespace quorvel
