#include "support/focus_walk.h"

#include "support/widget_screenshot.h"

#include <QAbstractButton>
#include <QApplication>
#include <QRegularExpression>
#include <QStringList>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace quorvel::test {

namespace {

// A ring may be drawn just outside the control, so the picture takes a few pixels around it.
constexpr int kRingMargin = 3;

// A stop holding other stops (a scroll area) is pictured without its contents: a ring of a
// control inside it, or its contents scrolling, is no sign that the holder shows the focus. What
// it lays over them (a child that lets the mouse through) is kept.
bool holdsStops(const QWidget& widget)
{
    const QList<QWidget*> inside = widget.findChildren<QWidget*>();
    return std::any_of(inside.begin(), inside.end(), [](const QWidget* w) {
        return w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy();
    });
}

QImage pictureInWindow(QWidget& widget)
{
    QApplication::processEvents();
    if (holdsStops(widget)) {
        QImage own(widget.size(), QImage::Format_ARGB32_Premultiplied);
        own.fill(Qt::black);
        widget.render(&own, QPoint(), QRegion(), QWidget::DrawWindowBackground);
        // What the holder draws over its contents (a ring) counts as its own painting.
        for (QWidget* over : widget.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (over->isVisible() && over->testAttribute(Qt::WA_TransparentForMouseEvents))
                over->render(&own, over->pos(), QRegion(), QWidget::DrawChildren);
        return own;
    }
    QWidget& window = *widget.window();
    const QRect area = QRect(widget.mapTo(&window, QPoint()), widget.size())
                           .adjusted(-kRingMargin, -kRingMargin, kRingMargin, kRingMargin)
                           .intersected(window.rect());
    return window.grab(area).toImage();
}

} // namespace

std::vector<FocusStop> walkFocus(Qt::Key key, int limit)
{
    const Qt::KeyboardModifiers modifiers = key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier;
    std::vector<FocusStop> stops;
    for (int i = 0; i < limit; ++i) {
        QTest::keyClick(static_cast<QWidget*>(nullptr), key, modifiers);
        QApplication::processEvents();
        if (!stops.empty())
            stops.back().unfocused = pictureInWindow(*stops.back().widget);
        QWidget* now = QApplication::focusWidget();
        if (!now)
            break;
        const bool seen = std::any_of(stops.begin(), stops.end(), [&](const FocusStop& s) { return s.widget == now; });
        if (seen)
            break;
        stops.push_back({now, pictureInWindow(*now), {}});
    }
    return stops;
}

bool focusShows(const FocusStop& stop)
{
    // A thin dotted ring around a short link changes fewer pixels than a solid one round a button.
    return changedPixels(stop.unfocused, stop.focused) >= (stop.widget->width() + stop.widget->height()) / 4;
}

QString describe(const QWidget* widget)
{
    if (!widget)
        return QStringLiteral("nothing");
    if (!widget->objectName().isEmpty())
        return widget->objectName();
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget); button && !button->text().isEmpty())
        return button->text();
    if (const auto* field = qobject_cast<const QLineEdit*>(widget)) {
        const QString shown = field->placeholderText().isEmpty() ? field->text() : field->placeholderText();
        if (!shown.isEmpty())
            return shown;
    }
    return QString::fromLatin1(widget->metaObject()->className());
}

std::string unseenStops(const std::vector<FocusStop>& stops)
{
    QStringList unseen;
    for (const FocusStop& stop : stops)
        if (!focusShows(stop))
            unseen.append(QStringLiteral("%1 (%2)").arg(describe(stop.widget),
                                                         QString::fromLatin1(stop.widget->metaObject()->className())));
    return unseen.join(QLatin1Char('\n')).toStdString();
}

void saveFocusStops(const std::vector<FocusStop>& stops, const QString& prefix)
{
    for (std::size_t i = 0; i < stops.size(); ++i) {
        QString name = describe(stops[i].widget).left(32);
        name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")), QStringLiteral("-"));
        saveScreenshot(stops[i].focused, QStringLiteral("%1-%2-%3").arg(prefix).arg(i, 2, 10, QLatin1Char('0')).arg(name));
    }
}

void expectFocusSeenBothWays(const QString& prefix, std::size_t minStops)
{
    for (const Qt::Key key : {Qt::Key_Tab, Qt::Key_Backtab}) {
        const std::vector<FocusStop> stops = walkFocus(key);
        EXPECT_GE(stops.size(), minStops) << prefix.toStdString() << ", key " << key;
        if (key == Qt::Key_Tab)
            saveFocusStops(stops, prefix);
        EXPECT_EQ(unseenStops(stops), "") << prefix.toStdString() << ", key " << key;
    }
}

} // namespace quorvel::test
