/*
 * Builds the faceplate's small parts: labels and links, panels, a symbol, a badge, buttons and the
 * status display. The widgets that paint themselves keep their state in members; setters store a
 * value and ask for a repaint or a new layout, and paintEvent() draws from that state with the
 * shared palette and painting helpers. Buttons draw their face straight onto the widget when
 * enabled and through one faded layer when disabled. The status display is put together from a
 * panel, a lamp and two labels, and one call sets them together.
 */
#include "ui/faceplate/faceplate_parts.h"

#include "ui/faceplate/faceplate_palette.h"
#include "ui/faceplate/pilot_light.h"

#include <QFocusEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace quorvel {

namespace {

// Used for measuring in sizeHint() and for drawing in paintEvent(); the two must agree or the text
// would not fit its box. The picker, recovery and disclosure fonts work the same way.
QFont badgeFont()
{
    return faceplateFont(10, QFont::DemiBold, FaceplateFontDesign::monospaced);
}

QFont pickerFont()
{
    return faceplateFont(12, QFont::Medium);
}

QFont recoveryFont()
{
    return faceplateFont(10, QFont::DemiBold);
}

QFont disclosureFont()
{
    return faceplateFont(9, QFont::DemiBold, FaceplateFontDesign::monospaced, 0.8);
}

// Rounds sizes up, since cutting 20.1 down to 20 could clip the last letter.
int ceilInt(double v)
{
    return static_cast<int>(std::ceil(v));
}

} // namespace

QLabel* faceplateLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // Without this Qt guesses the format, and text that looks like markup would be interpreted
    // instead of shown.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    setLabelColour(label, colour);
    return label;
}

namespace {

// The focus ring is 1.5 + 1.5 = 3 wide, which leaves 1 between it and the text.
constexpr int kLinkRingMargin = 4;

// A label with a single link that behaves like a button for the keyboard: the focus selects the
// link, the next Tab leaves, and a ring shows where the focus is.
class LinkLabel final : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void focusInEvent(QFocusEvent* event) override
    {
        // Qt's own handling comes first, so the link is selected in a label that already has the
        // focus.
        QLabel::focusInEvent(event);
        // Tab reaches the label but not its link, so Return would follow nothing: select the link.
        const Qt::FocusReason reason = event->reason();
        // Calls QLabel's version by name: the override below would move the focus on to the next
        // widget instead of selecting the link. Focus that came by a click or another reason
        // selects nothing.
        if (!text().isEmpty() && (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason))
            QLabel::focusNextPrevChild(reason == Qt::TabFocusReason);
    }

    // The label holds one link: Tab and Shift+Tab leave it as they leave any control. Qt's label
    // looks for the previous link from the selected one's start, finds that same link when it
    // begins the text, and so kept the focus on Shift+Tab.
    bool focusNextPrevChild(bool next) override { return QWidget::focusNextPrevChild(next); }

    // The faceplate's ring round the link, as on every control reached by the keyboard.
    void paintEvent(QPaintEvent* event) override
    {
        // The text is drawn first, so the ring lies on top.
        QLabel::paintEvent(event);
        // The window carries this attribute while the keyboard is in use; focusVisibly() sets it
        // too, so focus handed out by the program also shows the ring.
        if (!hasFocus() || !window()->testAttribute(Qt::WA_KeyboardFocusChange))
            return;
        QPainter painter(this);
        paintFocusRing(painter, QRectF(rect()), 4.0);
    }
};

} // namespace

// The text goes through faceplateLinkText(), so text set later must do the same or it would lose
// its link and colour.
QLabel* faceplateLink(const QString& text, const QFont& font, QWidget* parent)
{
    auto* label = new LinkLabel(faceplateLinkText(text), parent);
    label->setTextFormat(Qt::RichText);
    // Room for the focus ring round the text.
    label->setContentsMargins(kLinkRingMargin, kLinkRingMargin, kLinkRingMargin, kLinkRingMargin);
    label->setFont(font);
    // Sets a tab focus policy too: links are only reachable by mouse otherwise.
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    return label;
}

QString faceplateLinkText(const QString& text)
{
    // Escaping shows "A & B" as typed and keeps markup in the text from taking effect. Both values
    // go into one arg() call, so a "%1" inside the text is not replaced in turn. The address is
    // the same fixed word for each link, so a handler cannot tell links apart by it.
    return QStringLiteral("<a href=\"link\" style=\"color:%1;text-decoration:none\">%2</a>")
        .arg(FaceplatePalette::amber().name(), text.toHtmlEscaped());
}

void setLabelColour(QLabel* label, const QColor& colour)
{
    // Changes a copy of the label's palette, which keeps its other roles as they were.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    label->setPalette(palette);
}

FaceplatePanel::FaceplatePanel(Look look, QWidget* parent) : QWidget(parent), look_(std::move(look)) {}

void FaceplatePanel::setStroke(const QColor& stroke)
{
    // An unchanged colour causes no repaint, so callers may set it as often as they like.
    if (look_.stroke == stroke)
        return;
    look_.stroke = stroke;
    update();
}

void FaceplatePanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QRectF panel = QRectF(rect());
    // A widget cannot paint outside its own rectangle, so the panel shrinks to make room for its
    // shadow. With radius 6 and an offset of 2 downwards, a 100 x 50 widget holds an 88 x 38
    // panel.
    if (look_.shadow)
        panel = panel - softShadowReach(look_.shadowRadius, look_.shadowOffset);
    const QPainterPath shape = faceplateRoundedRect(panel, look_.radius);
    // The cache belongs to this panel, so the blur is made again when the size, look or scale
    // changes and not on each repaint.
    if (look_.shadow)
        shadowCache_.paint(painter, shape, *look_.shadow, look_.shadowRadius, look_.shadowOffset);
    painter.fillPath(shape, look_.fill);
    // Moved in by half the line's width, so a 1 wide line stays inside the panel and falls on
    // whole pixels; the radius is reduced to match.
    painter.strokePath(faceplateRoundedRect(panel.adjusted(0.5, 0.5, -0.5, -0.5), look_.radius - 0.5),
                       QPen(look_.stroke, 1.0));
}

SymbolView::SymbolView(FaceplateSymbol symbol, double size, QColor colour, double frame, QWidget* parent)
    : QWidget(parent), symbol_(symbol), size_(size), colour_(std::move(colour)), frame_(frame)
{
    // sizeHint() reads size_ and frame_, which the initialisers above have already set.
    setFixedSize(sizeHint());
    setAccessibleName({});
}

QSize SymbolView::sizeHint() const
{
    // The frame can add room round the symbol but never cuts it: size 12 in frame 16 gives 16,
    // size 20 in frame 16 gives 20.
    const int side = ceilInt(std::max(size_, frame_));
    return {side, side};
}

void SymbolView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(QPointF(0, 0), QSizeF(size_, size_));
    // Centres the symbol in the widget: size 12 in a side of 16 moves it by 2 each way.
    paintFaceplateSymbol(painter, symbol_, box.translated(QRectF(rect()).center() - box.center()), colour_);
}

FormatBadge::FormatBadge(QWidget* parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void FormatBadge::setFormat(const std::optional<QString>& format)
{
    if (format_ == format)
        return;
    format_ = format;
    // The width follows the text, so the layout has to ask for the size again, not just repaint.
    updateGeometry();
    update();
}

QSize FormatBadge::sizeHint() const
{
    const QFontMetricsF metrics(badgeFont());
    // The text is drawn centred, so the 14 extra make 7 on each side.
    return {ceilInt(metrics.horizontalAdvance(text()) + 14.0), 22};
}

void FormatBadge::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QPainterPath shape = faceplateRoundedRect(box, 3.0);
    const QColor& amber = FaceplatePalette::amber();
    // What counts is whether a format is set, not what it says: with one the badge is amber,
    // without one it is a muted grey.
    if (format_) {
        painter.fillPath(shape, FaceplatePalette::withOpacity(amber, 0.07));
        painter.strokePath(shape, QPen(FaceplatePalette::withOpacity(amber, 0.24), 1.0));
        painter.setPen(FaceplatePalette::withOpacity(amber, 0.92));
    } else {
        painter.fillPath(shape, FaceplatePalette::withOpacity(FaceplatePalette::nearBlack(), 0.72));
        painter.strokePath(shape, QPen(FaceplatePalette::withOpacity(FaceplatePalette::edge(), 0.48), 1.0));
        painter.setPen(FaceplatePalette::withOpacity(FaceplatePalette::labelGrey(), 0.62));
    }
    painter.setFont(badgeFont());
    painter.drawText(rect(), Qt::AlignCenter, text());
}

PickerButton::PickerButton(QWidget* parent) : QPushButton(parent)
{
    setFlat(true);
    // Reached by Tab but not focused by a click, so using the mouse does not bring up the ring,
    // which is drawn whenever the button has the focus.
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void PickerButton::setTitle(const QString& title)
{
    if (title_ == title)
        return;
    // Kept in full and shortened only while painting, so a wider row shows more of it.
    title_ = title;
    updateGeometry();
    update();
}

QSize PickerButton::sizeHint() const
{
    // The picker takes the width its row gives it and shortens the title to fit, so the title
    // never changes the layout around it.
    return minimumSizeHint();
}

QSize PickerButton::minimumSizeHint() const
{
    const QFontMetricsF metrics(pickerFont());
    // Of the 40, the chevron and its gap take 9 + 8 = 17, which leaves 23 for a shortened title.
    return {40 + 2 * inset, std::max(24, ceilInt(metrics.height()))};
}

void PickerButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // Draws with the painter it is given, which is either the widget's own or that of the faded
    // layer, so both states share one picture.
    const auto paintWhole = [this](QPainter& painter) {
        constexpr double chevron = 9.0;
        const QRectF area = QRectF(rect()).adjusted(inset, 0.0, -inset, 0.0);
        const QRectF chevronBox(area.right() - chevron, area.center().y() - chevron / 2.0, chevron, chevron);
        paintFaceplateSymbol(painter, FaceplateSymbol::chevronDown, chevronBox, FaceplatePalette::labelGrey());
        // The width is held at zero or more, as a very narrow button has no room left beside the
        // chevron.
        const QRectF textBox(area.left(), area.top(), std::max(0.0, area.width() - chevron - 8.0), area.height());
        painter.setFont(pickerFont());
        painter.setPen(FaceplatePalette::cream());
        const QString shown = QFontMetricsF(pickerFont()).elidedText(title_, Qt::ElideRight, textBox.width());
        painter.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter, shown);
        // The ring follows the whole widget and not the inset area, which keeps it clear of the
        // title and the chevron.
        if (hasFocus())
            paintFocusRing(painter, QRectF(rect()), 3.0);
    };
    if (isEnabled())
        paintWhole(painter);
    else
        paintFaded(painter, rect(), kDisabledOpacity, paintWhole);
}

MonitorEmblem::MonitorEmblem(QWidget* parent) : QWidget(parent)
{
    // Fixed, because paintEvent() draws with coordinates meant for a 40 x 40 square.
    setFixedSize(40, 40);
}

void MonitorEmblem::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(0, 0, 40, 40);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(FaceplatePalette::withOpacity(FaceplatePalette::cream(), 0.9), 1.5));
    // Half of the 1.5 pen, so the circle's outer edge just touches the widget's edge.
    painter.drawEllipse(box.adjusted(0.75, 0.75, -0.75, -0.75));
    painter.setPen(QPen(FaceplatePalette::withOpacity(FaceplatePalette::cream(), 0.28), 1.0));
    painter.drawEllipse(box.adjusted(5.5, 5.5, -5.5, -5.5));
    // 12 + 16 + 12 = 40, which puts the symbol in the middle.
    paintFaceplateSymbol(painter, FaceplateSymbol::waveform, QRectF(12, 12, 16, 16), FaceplatePalette::cream());
}

RecoveryButton::RecoveryButton(QWidget* parent) : QAbstractButton(parent)
{
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void RecoveryButton::setAction(const QString& title, FaceplateSymbol symbol)
{
    setText(title);
    setAccessibleName(title);
    // Until an action is set there is no symbol; paintFace() then draws none but still keeps its
    // place.
    symbol_ = symbol;
    updateGeometry();
    update();
}

QSize RecoveryButton::sizeHint() const
{
    const QFontMetricsF metrics(recoveryFont());
    // Symbol 10, gap 6 and 12 on each side; the first two must match symbolSize and gap in
    // paintFace(). The height leaves 7 above and below the text.
    return {ceilInt(metrics.horizontalAdvance(text()) + 10.0 + 6.0 + 24.0), ceilInt(metrics.height() + 14.0)};
}

void RecoveryButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    if (isEnabled())
        paintFace(painter);
    else
        paintFaded(painter, rect(), kDisabledOpacity, [this](QPainter& faded) { paintFace(faded); });
}

void RecoveryButton::paintFace(QPainter& painter) const
{
    const QColor& amber = FaceplatePalette::amber();
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QPainterPath shape = faceplateRoundedRect(box, 4.0);
    // While pressed, the fill is twice as strong.
    painter.fillPath(shape, FaceplatePalette::withOpacity(amber, isDown() ? 0.16 : 0.08));
    painter.strokePath(shape, QPen(FaceplatePalette::withOpacity(amber, 0.35), 1.0));

    const QFontMetricsF metrics(recoveryFont());
    constexpr double symbolSize = 10.0;
    constexpr double gap = 6.0;
    // Symbol, gap and text are centred as one group: a text 60 wide makes 76, so in a button 120
    // wide the symbol starts at 60 - 38 = 22.
    const double width = symbolSize + gap + metrics.horizontalAdvance(text());
    double x = box.center().x() - width / 2.0;
    const double midY = box.center().y();
    if (symbol_)
        paintFaceplateSymbol(painter, *symbol_, QRectF(x, midY - symbolSize / 2.0, symbolSize, symbolSize), amber);
    x += symbolSize + gap;
    painter.setFont(recoveryFont());
    painter.setPen(amber);
    // Drawing at a point places the baseline, not the top. With a middle of 13, a height of 12 and
    // an ascent of 9, the baseline is 13 - 6 + 9 = 16.
    painter.drawText(QPointF(x, midY - metrics.height() / 2.0 + metrics.ascent()), text());
    if (hasFocus())
        paintFocusRing(painter, QRectF(rect()).adjusted(1.0, 1.0, -1.0, -1.0), 3.0);
}

// The look has no shadow, so the panel fills the whole widget. The cream border is a start value
// that setStatus() replaces.
StatusConsole::StatusConsole(QWidget* parent)
    : FaceplatePanel(Look{4.0, FaceplatePalette::greenBlack(), FaceplatePalette::cream(), std::nullopt, 0.0, {}}, parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(10);
    row->setAlignment(Qt::AlignTop);

    // Created without a parent; adding it to the row, which is already installed on this widget,
    // makes the console its owner.
    auto* lampColumnWidget = new QWidget;
    lampColumnWidget->setFixedWidth(38);
    auto* lampColumn = flatLayout<QVBoxLayout>(lampColumnWidget, 5);
    lamp_ = new PilotLight(FaceplatePalette::cream(), true);
    lampColumn->addWidget(lamp_, 0, Qt::AlignHCenter);
    lampColumn->addWidget(faceplateLabel(QStringLiteral("STATUS"),
                                         faceplateFont(7, QFont::DemiBold, FaceplateFontDesign::monospaced, 0.6),
                                         FaceplatePalette::dimGrey()),
                          0, Qt::AlignHCenter);
    // Takes up spare height, so the lamp and its caption stay together at the top.
    lampColumn->addStretch(1);
    row->addWidget(lampColumnWidget, 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    title_ = faceplateLabel({}, faceplateFont(11, QFont::DemiBold, FaceplateFontDesign::monospaced, 0.5),
                            FaceplatePalette::cream());
    detail_ = faceplateLabel({}, faceplateFont(10, QFont::Normal), FaceplatePalette::labelGrey());
    // A long detail grows downwards, while the title stays on one line.
    detail_->setWordWrap(true);
    texts->addWidget(title_);
    texts->addWidget(detail_);
    texts->addStretch(1);
    // Adding this layout also gives the two labels their parent. The stretch of 1 hands them the
    // width the lamp column leaves.
    row->addLayout(texts, 1);
}

void StatusConsole::setStatus(const QString& title, const std::optional<QString>& detail, const QColor& severityColour)
{
    // Upper case is for display; the accessible name below keeps the title as it was given.
    title_->setText(title.toUpper());
    setLabelColour(title_, severityColour);
    detail_->setText(detail.value_or(QString()));
    // Hidden, the label takes no room in the layout. A detail that is present but empty stays
    // visible, so it is the optional that decides.
    detail_->setVisible(detail.has_value());
    lamp_->setColour(severityColour);
    // The border takes the same colour as the lamp and title, at a quarter of its alpha.
    setStroke(FaceplatePalette::withOpacity(severityColour, 0.25));
    // Puts the status into one phrase for screen readers: "Ready" with the detail "Idle" reads
    // "Ready, Idle".
    setAccessibleName(detail ? title + QStringLiteral(", ") + *detail : title);
}

DisclosureHeader::DisclosureHeader(QString text, QWidget* parent) : QAbstractButton(parent)
{
    setText(std::move(text));
    // The checked state is the open state: a click or the space bar toggles it, and paintFace()
    // reads it to turn the chevron.
    setCheckable(true);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize DisclosureHeader::sizeHint() const
{
    const QFontMetricsF metrics(disclosureFont());
    // Chevron column 10, gap 7, symbol 10, gap 7, then the text: a text 50 wide needs 84.
    // paintFace() steps through the same numbers, so change them together.
    return {ceilInt(10.0 + 7.0 + 10.0 + 7.0 + metrics.horizontalAdvance(text())), ceilInt(std::max(14.0, metrics.height()))};
}

void DisclosureHeader::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    if (isEnabled())
        paintFace(painter);
    else
        paintFaded(painter, rect(), kDisabledOpacity, [this](QPainter& faded) { paintFace(faded); });
}

void DisclosureHeader::paintFace(QPainter& painter) const
{
    const QColor& grey = FaceplatePalette::labelGrey();
    const double midY = QRectF(rect()).center().y();
    // The disclosure indicator: a chevron pointing right when closed, down when open.
    painter.save();
    // The origin moves to the middle of the chevron's 10 wide column, so the rotation turns it in
    // place.
    painter.translate(5.0, midY);
    // Qt turns clockwise for positive angles, so -90 swings the downward chevron round to the
    // right.
    if (!isChecked())
        painter.rotate(-90);
    paintFaceplateSymbol(painter, FaceplateSymbol::chevronDown, QRectF(-4.5, -4.5, 9, 9), grey);
    // Undoes the move and the turn, or the symbol and text below would be drawn sideways.
    painter.restore();
    double x = 10.0 + 7.0;
    paintFaceplateSymbol(painter, FaceplateSymbol::wrenchAndScrewdriver, QRectF(x, midY - 5.0, 10, 10), grey);
    // From 17 to 34, where the text starts.
    x += 10.0 + 7.0;
    const QFontMetricsF metrics(disclosureFont());
    painter.setFont(disclosureFont());
    painter.setPen(grey);
    // The point is the text's baseline, set so that the line of text is centred on midY.
    painter.drawText(QPointF(x, midY - metrics.height() / 2.0 + metrics.ascent()), text());
    if (hasFocus())
        paintFocusRing(painter, QRectF(rect()), 3.0);
}

} // namespace quorvel
