/*
 * Shows the stored recordings of a side in a modal sheet and lets the user restore one or remove
 * several. The list and the removal state live in the model's sideMasterChanges; the sheet keeps
 * the rows and the set of selected paths. A new list goes through showVersions, which rebuilds the
 * rows and then calls refresh. A tick goes from the row's signal to setSelected and on to refresh,
 * which writes the state back to rows and buttons. Restoring and removing are requests to the
 * model, whose signals bring the results back.
 */
#include "capture/ui/capture_versions_sheet.h"

#include "capture/ui/capture_progress_card.h"
#include "capture/ui/capture_workspace_parts.h"
#include "capture/workflow/capture_clock_text.h"
#include "capture/workflow/capture_view_model.h"
#include "ui/faceplate/faceplate_keyboard_focus.h"
#include "ui/faceplate/faceplate_palette.h"
#include "ui/faceplate/faceplate_parts.h"

#include <QCheckBox>

#include <algorithm>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace quorvel {

// ---- texts ----

QStringList recordingVersionBadges(const CaptureRecordingVersion& version)
{
    // The first two badges can appear together, as when the first recording is still in use; the
    // third comes only when neither applies, so no version is without a badge. The row picks its
    // colours by comparing these exact strings, so a change of wording must be made there as well.
    QStringList badges;
    if (version.isCurrent)
        badges << QStringLiteral("CURRENT");
    if (version.isOriginal)
        badges << QStringLiteral("VERY FIRST ORIGINAL");
    if (!version.isCurrent && !version.isOriginal)
        badges << (version.canRemove ? QStringLiteral("EARLIER REPLACEMENT") : QStringLiteral("USED BY ANOTHER SIDE"));
    return badges;
}

QString recordingVersionDetails(const CaptureMaster& master)
{
    // 2646000 frames at 44100 Hz make 60 seconds; a rate of zero or below gives 0. The cast below
    // drops a fraction of the rate, so 44100.5 is shown as 44100.
    const double seconds = master.sampleRate > 0 ? double(master.frameCount) / master.sampleRate : 0.0;
    return captureClockText(seconds) + QStringLiteral(" · ") + QString::number(static_cast<qint64>(master.sampleRate))
        + QStringLiteral(" Hz · ") + QString::number(master.bitDepth) + QStringLiteral("-bit");
}

// ---- row ----

CaptureRecordingVersionRow::CaptureRecordingVersionRow(const CaptureRecordingVersion& version, QWidget* parent)
    : QWidget(parent), version_(version)
{
    const QString fileName = QFileInfo(version.master.path).fileName();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(12);

    // canRemove decides between a tick box and a lock. A protected row has no tick_, so code that
    // uses it must test for it as setSelected does.
    if (version.canRemove) {
        tick_ = new QCheckBox;
        tick_->setAccessibleName(QStringLiteral("Select ") + fileName + QStringLiteral(" for removal"));
        // As wide as the lock, so that every row's text starts at one edge; the box stands out
        // from the row with a cream tick.
        tick_->setFixedWidth(18);
        QPalette box = tick_->palette();
        box.setColor(QPalette::Base, FaceplatePalette::edge());
        box.setColor(QPalette::Text, FaceplatePalette::cream());
        tick_->setPalette(box);
        connect(tick_, &QCheckBox::toggled, this, &CaptureRecordingVersionRow::selectionToggled);
        row->addWidget(tick_, 0, Qt::AlignVCenter);
    } else {
        lock_ = new SymbolView(FaceplateSymbol::lockFill, 14, FaceplatePalette::amber(), 18);
        lock_->setAccessibleName(QStringLiteral("Protected version"));
        row->addWidget(lock_, 0, Qt::AlignVCenter);
    }

    auto* description = new QVBoxLayout;
    description->setSpacing(5);
    auto* badgeRow = new QHBoxLayout;
    badgeRow->setSpacing(8);
    const QFont badgeFont = faceplateFont(11, QFont::DemiBold, FaceplateFontDesign::monospaced);
    for (const QString& badge : recordingVersionBadges(version)) {
        const QColor& colour = badge == QLatin1String("CURRENT") ? FaceplatePalette::green()
            : badge == QLatin1String("VERY FIRST ORIGINAL")      ? FaceplatePalette::amber()
                                                                 : FaceplatePalette::labelGrey();
        QLabel* label = faceplateLabel(badge, badgeFont, colour);
        badgeRow->addWidget(label);
        badges_.push_back(label);
    }
    badgeRow->addStretch(1);
    description->addLayout(badgeRow);

    name_ = faceplateLabel(fileName, faceplateFont(12, QFont::Normal), FaceplatePalette::cream());
    name_->setWordWrap(true);
    // Cut at the bottom, never above the first line.
    name_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    name_->setToolTip(version.master.path);
    // Two lines at most; a longer name is cut off, its whole path is in the help text.
    name_->setMaximumHeight(name_->fontMetrics().lineSpacing() * 2);
    // The name's own width is ignored, so that a long file name without a place to break cannot
    // widen the row beyond the list, which has no horizontal scroll bar.
    name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    description->addWidget(name_);
    details_ = faceplateLabel(
        recordingVersionDetails(version.master), faceplateFont(11, QFont::Normal), FaceplatePalette::labelGrey());
    description->addWidget(details_);
    row->addLayout(description, 1);

    size_ = faceplateLabel(captureByteCountText(version.byteCount), faceplateFont(12, QFont::Normal, FaceplateFontDesign::monospaced), FaceplatePalette::cream());
    row->addWidget(size_, 0, Qt::AlignVCenter);

    action_ = new QWidget;
    action_->setFixedWidth(actionWidth);
    auto* actionLayout = flatLayout<QHBoxLayout>(action_, 0);
    if (version.isCurrent) {
        inUse_ = faceplateLabel(QStringLiteral("In Use"), faceplateFont(12, QFont::Normal), FaceplatePalette::green());
        actionLayout->addWidget(inUse_, 0, Qt::AlignCenter);
    } else {
        restore_ = captureSheetButton(QStringLiteral("Restore"));
        restore_->setToolTip(kRestoreHelp);
        restore_->setAccessibleName(QStringLiteral("Restore ") + fileName);
        connect(restore_, &QPushButton::clicked, this, &CaptureRecordingVersionRow::restoreRequested);
        actionLayout->addWidget(restore_, 0, Qt::AlignCenter);
    }
    row->addWidget(action_, 0, Qt::AlignVCenter);
}

int CaptureRecordingVersionRow::actionContentWidth() const
{
    // Measures the content through its layout, because the width of action_ itself is fixed and
    // would not tell that a button needs more.
    return action_->layout()->sizeHint().width();
}

void CaptureRecordingVersionRow::setActionWidth(int width)
{
    action_->setFixedWidth(width);
}

void CaptureRecordingVersionRow::setSelected(bool selected)
{
    if (!tick_)
        return;
    // Without the blocker setChecked would emit toggled, which reaches the sheet's setSelected and
    // its refresh, and that calls this method again for the rows.
    const QSignalBlocker quiet(tick_);
    tick_->setChecked(selected);
}

void CaptureRecordingVersionRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 6.0, 6.0);
    painter.fillPath(shape, FaceplatePalette::nearBlack());
}

// ---- sheet ----

CaptureRecordingVersionsSheet::CaptureRecordingVersionsSheet(CaptureViewModel& capture, QWidget* parent)
    : QDialog(parent), capture_(capture)
{
    setWindowTitle(QStringLiteral("CAF Versions"));
    setWindowModality(Qt::WindowModal);
    setFixedSize(sheetWidth, sheetHeight);
    QPalette palette = FaceplatePalette::darkPalette();
    palette.setColor(QPalette::Window, FaceplatePalette::graphite());
    palette.setColor(QPalette::WindowText, FaceplatePalette::cream());
    setPalette(palette);
    setAutoFillBackground(true);
    setFont(faceplateFont(13, QFont::Normal));

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(24, 24, 24, 24);
    stack->setSpacing(16);

    auto* heading = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    titles->setSpacing(5);
    title_ = faceplateLabel(
        QStringLiteral("CAF Versions"), faceplateFont(24, QFont::DemiBold, FaceplateFontDesign::rounded),
        FaceplatePalette::cream());
    side_ = faceplateLabel(QString(), faceplateFont(13, QFont::Normal), FaceplatePalette::amber());
    titles->addWidget(title_);
    titles->addWidget(side_);
    heading->addLayout(titles);
    heading->addStretch(1);
    heading->addWidget(new SymbolView(FaceplateSymbol::externalDrive, 28, FaceplatePalette::labelGrey(), 28), 0,
        Qt::AlignVCenter);
    stack->addLayout(heading);

    explanation_ = faceplateLabel(kExplanation, faceplateFont(13, QFont::Normal), FaceplatePalette::labelGrey());
    explanation_->setWordWrap(true);
    stack->addWidget(explanation_);

    list_ = new QScrollArea;
    list_->setFrameShape(QFrame::NoFrame);
    list_->setWidgetResizable(true);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The bar is always there so that the rows keep one width whether or not they fill the list.
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Its rows' controls take the focus and scroll into view; the list is no Tab stop of its own.
    list_->setFocusPolicy(Qt::NoFocus);
    list_->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    listStack_ = new QVBoxLayout(content);
    listStack_->setContentsMargins(2, 2, 2, 2);
    listStack_->setSpacing(8);
    // loading_ comes first and a stretch last; rebuildRows counts on loading_ staying in the
    // layout even while hidden, since it inserts the rows right after it.
    loading_ = new QWidget;
    auto* loadingStack = new QVBoxLayout(loading_);
    loadingStack->setContentsMargins(30, 30, 30, 30);
    loadingStack->setSpacing(8);
    auto* spinner = new CaptureActivityIndicator(QStringLiteral("Reading file sizes…"));
    spinner->setDiameter(20);
    loadingStack->addWidget(spinner, 0, Qt::AlignHCenter);
    loadingStack->addWidget(
        faceplateLabel(QStringLiteral("Reading file sizes…"), faceplateFont(13, QFont::Normal), FaceplatePalette::labelGrey()),
        0, Qt::AlignHCenter);
    listStack_->addWidget(loading_, 0, Qt::AlignHCenter);
    listStack_->addStretch(1);
    list_->setWidget(content);
    stack->addWidget(list_, 1);

    error_ = faceplateLabel(QString(), faceplateFont(12, QFont::Normal), FaceplatePalette::red());
    error_->setWordWrap(true);
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    stack->addWidget(error_);

    auto* selectionBar = new QHBoxLayout;
    removing_ = new CaptureActivityIndicator(QStringLiteral("Removing selected versions"));
    removing_->setDiameter(14);
    status_ = faceplateLabel(QString(), faceplateFont(12, QFont::Normal), FaceplatePalette::labelGrey());
    selection_ = captureSheetButton(QString());
    selection_->setFont(faceplateFont(12, QFont::Normal));
    selectionBar->addWidget(removing_);
    selectionBar->addWidget(status_);
    selectionBar->addStretch(1);
    selectionBar->addWidget(selection_);
    stack->addLayout(selectionBar);

    auto* actionBar = new QHBoxLayout;
    actionBar->addWidget(faceplateLabel(QStringLiteral("Removal is permanent after confirmation."),
        faceplateFont(12, QFont::Normal), FaceplatePalette::labelGrey()));
    actionBar->addStretch(1);
    done_ = captureSheetButton(QStringLiteral("Done"));
    remove_ = captureSheetButton(QStringLiteral("Remove Selected…"));
    QPalette destructive = remove_->palette();
    // The call without a group sets the colour for all groups, so the faded one for Disabled has
    // to come after it.
    destructive.setColor(QPalette::ButtonText, FaceplatePalette::red());
    destructive.setColor(QPalette::Disabled, QPalette::ButtonText,
        FaceplatePalette::withOpacity(FaceplatePalette::red(), 0.45));
    remove_->setPalette(destructive);
    actionBar->addWidget(done_);
    actionBar->addWidget(remove_);
    stack->addLayout(actionBar);

    connect(selection_, &QPushButton::clicked, this, &CaptureRecordingVersionsSheet::toggleSelection);
    connect(done_, &QPushButton::clicked, this, &CaptureRecordingVersionsSheet::reject);
    connect(remove_, &QPushButton::clicked, this, &CaptureRecordingVersionsSheet::removeSelected);
    connect(&capture_.sideMasterChanges(), &CaptureSideMasterChanges::isRemovingRecordingVersionsChanged, this,
        &CaptureRecordingVersionsSheet::refresh);
    connect(&capture_, &CaptureViewModel::errorChanged, this, &CaptureRecordingVersionsSheet::refreshError);
    connect(&capture_, &CaptureViewModel::documentChanged, this, &CaptureRecordingVersionsSheet::refreshSide);
    connect(&capture_, &CaptureViewModel::selectedSideIDChanged, this, &CaptureRecordingVersionsSheet::refreshSide);
    connect(&capture_.sideMasterChanges(), &CaptureSideMasterChanges::recordingVersionsChanged, this,
        &CaptureRecordingVersionsSheet::showVersions);
    refreshSide();
    refreshError();
    refresh();
    // The focus shows on the first control each time the sheet goes up.
    new OpeningFocus(*this);
}

bool CaptureRecordingVersionsSheet::focusNextPrevChild(bool next)
{
    // Rows are made after the buttons below them, and Qt puts new widgets at the end of the focus
    // chain. The order is therefore set again before each step, so that it takes in rows built
    // since the last one.
    orderTabsAsRead(*this);
    return QDialog::focusNextPrevChild(next);
}

const std::vector<CaptureRecordingVersion>& CaptureRecordingVersionsSheet::versions() const
{
    // While the model has no list, callers loop over this empty one; it must be static because the
    // function returns a reference.
    static const std::vector<CaptureRecordingVersion> none;
    const auto& versions = capture_.sideMasterChanges().recordingVersions();
    return versions ? *versions : none;
}

bool CaptureRecordingVersionsSheet::isLoading() const
{
    // No value means that the list has not been read yet; an empty list has a value and counts as
    // loaded.
    return !capture_.sideMasterChanges().recordingVersions().has_value();
}

std::set<QString> CaptureRecordingVersionsSheet::removablePaths() const
{
    std::set<QString> paths;
    for (const CaptureRecordingVersion& version : versions())
        if (version.canRemove)
            paths.insert(version.master.path);
    return paths;
}

std::int64_t CaptureRecordingVersionsSheet::selectedByteCount() const
{
    // Adds the sizes of the listed versions whose path is selected: 300 and 200 bytes chosen out
    // of three files give 500. While the list loads the sum is 0.
    std::int64_t total = 0;
    for (const CaptureRecordingVersion& version : versions())
        if (selectedPaths_.count(version.master.path))
            total += version.byteCount;
    return total;
}

void CaptureRecordingVersionsSheet::setSelected(const QString& path, bool selected)
{
    if (selected)
        selectedPaths_.insert(path);
    else
        selectedPaths_.erase(path);
    refresh();
}

void CaptureRecordingVersionsSheet::toggleSelection()
{
    // The selection is cleared only when it equals the whole removable set. With three removable
    // versions and one ticked, the first click selects all three and the second clears them.
    const std::set<QString> removable = removablePaths();
    selectedPaths_ = selectedPaths_ == removable ? std::set<QString> {} : removable;
    refresh();
}

void CaptureRecordingVersionsSheet::removeSelected()
{
    // The same conditions disable the button in refresh; they are tested again here because the
    // method does not depend on being called through it.
    if (selectedPaths_.empty() || isLoading() || capture_.sideMasterChanges().isRemovingRecordingVersions())
        return;
    // The confirmation runs the event loop; the sheet may be gone when it returns, so nothing
    // of it is touched afterwards. The model's signals update what is still there.
    const std::set<QString> paths = selectedPaths_;
    // The argument is the local copy, because selectedPaths_ would be destroyed with the sheet
    // while the call is still running.
    capture_.sideMasterChanges().removeRecordingVersions(paths);
}

void CaptureRecordingVersionsSheet::reject()
{
    // Escape, Done and the window's close button all arrive here, so this return keeps the sheet
    // up until the removal ends.
    if (capture_.sideMasterChanges().isRemovingRecordingVersions())
        return;
    // The model's flag goes down together with the sheet; hiding the dialog without this call
    // would leave the flag set.
    capture_.sideMasterChanges().setShowsRecordingVersions(false);
    QDialog::reject();
}

void CaptureRecordingVersionsSheet::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A spontaneous show comes from the window system, as after minimising, and must not lose the
    // selection. A show by the program starts afresh.
    if (event->spontaneous())
        return;
    // Cleared before showVersions, whose refresh sets the ticks from this set.
    selectedPaths_.clear();
    refreshSide();
    refreshError();
    showVersions();
}

void CaptureRecordingVersionsSheet::showVersions()
{
    // New rows start unticked, so refresh must follow to put back the ticks and set the buttons.
    rebuildRows();
    refresh();
}

void CaptureRecordingVersionsSheet::rebuildRows()
{
    // deleteLater leaves the old rows in the layout until the event loop runs; hidden, they take
    // no room beside the new ones.
    for (CaptureRecordingVersionRow* row : rows_) {
        // A row may be the sender of the click that led here.
        row->hide();
        row->deleteLater();
    }
    rows_.clear();
    loading_->setVisible(isLoading());
    // Rows go in directly after loading_: with it at index 0 they take 1, 2, 3, in the model's
    // order and ahead of the stretch.
    int at = listStack_->indexOf(loading_) + 1;
    for (const CaptureRecordingVersion& version : versions()) {
        auto* row = new CaptureRecordingVersionRow(version);
        const QString path = version.master.path;
        connect(row, &CaptureRecordingVersionRow::selectionToggled, this,
            [this, path](bool selected) { setSelected(path, selected); });
        connect(row, &CaptureRecordingVersionRow::restoreRequested, this,
            [this, path] { capture_.sideMasterChanges().restoreRecordingVersion(path); });
        listStack_->insertWidget(at++, row);
        rows_.push_back(row);
    }
    // Once in the sheet, with its font: the action column as wide as its widest button.
    int actionWidth = CaptureRecordingVersionRow::actionWidth;
    for (const CaptureRecordingVersionRow* row : rows_)
        actionWidth = std::max(actionWidth, row->actionContentWidth());
    for (CaptureRecordingVersionRow* row : rows_)
        row->setActionWidth(actionWidth);
}

void CaptureRecordingVersionsSheet::refresh()
{
    // Writes the whole state each time instead of tracking changes, so it can follow any of the
    // signals and run more than once without harm.
    const bool removing = capture_.sideMasterChanges().isRemovingRecordingVersions();
    const std::set<QString> removable = removablePaths();
    for (CaptureRecordingVersionRow* row : rows_)
        row->setSelected(selectedPaths_.count(row->version().master.path) > 0);
    // Disabling the list also disables the ticks and Restore buttons in it, so nothing can be
    // chosen or restored there during a removal.
    list_->setEnabled(!removing);

    removing_->setVisible(removing);
    // The order of the tests counts: a removal comes first, and while the list loads nothing is
    // removable yet, so isLoading keeps the last text from appearing too early.
    if (removing)
        status_->setText(QStringLiteral("Removing selected versions…"));
    else if (!removable.empty() || isLoading())
        status_->setText(QString::number(selectedPaths_.size()) + QStringLiteral(" selected · Up to ")
            + captureByteCountText(selectedByteCount()));
    else
        status_->setText(QStringLiteral("No earlier versions to remove."));

    selection_->setText(selectedPaths_ == removable ? QStringLiteral("Clear Selection")
                                                    : QStringLiteral("Select Earlier Versions"));
    selection_->setEnabled(!removable.empty() && !removing);
    done_->setEnabled(!removing);
    remove_->setEnabled(!selectedPaths_.empty() && !isLoading() && !removing);
}

void CaptureRecordingVersionsSheet::refreshSide()
{
    const std::optional<CaptureSide> side = capture_.selectedSide();
    side_->setText(side ? side->title() : QStringLiteral("Side recording"));
}

void CaptureRecordingVersionsSheet::refreshError()
{
    const std::optional<QString>& error = capture_.error();
    // Without an error the label is hidden as well as emptied, since a hidden widget takes no room
    // in the layout.
    error_->setText(error.value_or(QString()));
    error_->setVisible(error.has_value());
}

} // namespace quorvel
