/*
 * Finds text a user would see cut off, by comparing each widget's real geometry with what its size
 * hints and policy ask for. clippedChildren walks the widgets below the root, keeps the shown ones
 * that textOf finds a text for, then tests size and position separately, so one widget can add two
 * lines. It reads geometry as it stands, so the layout must have settled before the call.
 */
#include "support/layout_checks.h"

#include "support/widget_screenshot.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QLabel>
#include <QWidget>

#include <algorithm>

namespace quorvel::test {

namespace {

// The parent's type alone is not enough, since a scroll area also parents its scroll bars.
bool isScrollViewport(const QWidget* widget)
{
    auto* area = qobject_cast<const QAbstractScrollArea*>(widget->parentWidget());
    return area && area->viewport() == widget;
}

} // namespace

QStringList clippedChildren(QWidget& root, const ExtraText& extraText)
{
    QStringList faults;
    const auto textOf = [&extraText](const QWidget* w) -> std::optional<QString> {
        if (auto* label = qobject_cast<const QLabel*>(w))
            return label->text();
        if (auto* button = qobject_cast<const QAbstractButton*>(w))
            return button->text();
        if (extraText)
            return extraText(w);
        return std::nullopt;
    };
    // Needs a widget with a parent; the loops below pass only widgets beneath the window.
    const auto describe = [&textOf](const QWidget* w) {
        const QString text = textOf(w).value_or(QString());
        return QStringLiteral("%1 \"%2\" in %3")
            .arg(QString::fromLatin1(w->metaObject()->className()), text.left(40),
                QString::fromLatin1(w->parentWidget()->metaObject()->className()));
    };
    for (QWidget* w : root.findChildren<QWidget*>()) {
        // The sheets are windows of their own.
        if (!textOf(w) || w->window() != root.window() || !shown(w))
            continue;
        // What a layout gives the widget at least (Qt's own rule for a layout item).
        const QSizePolicy policy = w->sizePolicy();
        const QSize hint = w->minimumSizeHint();
        QSize least(0, 0);
        // An ignored axis stays at 0. With hints of 90 and minimum 60, a Preferred width needs 60
        // but a Fixed one 90.
        if (policy.horizontalPolicy() != QSizePolicy::Ignored)
            least.setWidth(policy.horizontalPolicy() & QSizePolicy::ShrinkFlag
                    ? hint.width()
                    : std::max(w->sizeHint().width(), hint.width()));
        if (policy.verticalPolicy() != QSizePolicy::Ignored)
            least.setHeight(policy.verticalPolicy() & QSizePolicy::ShrinkFlag
                    ? hint.height()
                    : std::max(w->sizeHint().height(), hint.height()));
        // An explicit minimum replaces the hint even when it is smaller.
        if (w->minimumWidth() > 0)
            least.setWidth(w->minimumWidth());
        if (w->minimumHeight() > 0)
            least.setHeight(w->minimumHeight());
        // Wrapped text needs more height the narrower it is, so the current width decides.
        if (w->hasHeightForWidth())
            least.setHeight(std::max(least.height(), w->heightForWidth(w->width())));
        if (w->width() < least.width() || w->height() < least.height())
            faults << QStringLiteral("%1 is %2×%3, needs %4×%5")
                          .arg(describe(w))
                          .arg(w->width())
                          .arg(w->height())
                          .arg(least.width())
                          .arg(least.height());
        for (QWidget* parent = w->parentWidget(); parent && parent != root.window(); parent = parent->parentWidget()) {
            // What a scroll area holds may lie outside the part it shows.
            if (isScrollViewport(parent))
                break;
            // Each ancestor clips on its own, so the rectangle is tested in the coordinates of
            // each in turn.
            const QRect inParent(w->mapTo(parent, QPoint(0, 0)), w->size());
            if (!parent->rect().contains(inParent)) {
                faults << QStringLiteral("%1 reaches outside %2").arg(describe(w), describe(parent));
                break;
            }
        }
    }
    return faults;
}

} // namespace quorvel::test
