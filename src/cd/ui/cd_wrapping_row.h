#pragma once

// A row of controls that continues on the next line when the width runs out, each line's items
// centred vertically. The CD window's left column and the settings popover are narrower than
// the drive setup's marks and buttons side by side.

#include <QLayout>
#include <QList>

namespace quorvel {

class CDWrappingRow final : public QLayout {
public:
    CDWrappingRow(QWidget* owner, int spacing);
    ~CDWrappingRow() override;

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(items_.size()); }
    QLayoutItem* itemAt(int index) const override { return items_.value(index); }
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

private:
    // Places the visible items in `rect` (only measures unless `apply`); returns the height used.
    int arrange(const QRect& rect, bool apply) const;

    QList<QLayoutItem*> items_;
};

} // namespace quorvel
