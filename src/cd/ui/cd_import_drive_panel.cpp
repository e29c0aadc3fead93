/*
 * Shows the state of the drive and its disc in one strip and turns clicks into calls on the model.
 * The widgets are made once; refresh() then runs on the model's signals and decides what is
 * hidden, enabled and written. Picker and drive name take turns in one place, badge and recovery
 * button in another. pickerIDs_ runs parallel to the picker's rows and turns a chosen row back
 * into a drive ID. cdDriveAccessory() is asked both for the recovery button's title and, at the
 * click, for what the button does.
 */
#include "cd/ui/cd_import_drive_panel.h"

#include "cd/ui/cd_import_style.h"
#include "cd/workflow/cd_import_model.h"
#include "cd/ui/cd_import_view_parts.h"
#include "cd/ui/cd_import_window_rules.h"
#include "ui/faceplate/faceplate_palette.h"
#include "ui/faceplate/faceplate_parts.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace quorvel {
namespace {

// The first title also heads the help box in recover(); the last is what the recovery button
// starts with and falls back to.
const QString kAllowAccess = QStringLiteral("Allow CD Access…");
const QString kChooseCD = QStringLiteral("Choose CD…");
const QString kRetryAudio = QStringLiteral("Retry Audio");

// The icon-only drive settings button: the window's button look with the sliders symbol on it.
class SymbolButton final : public CDImportButton {
public:
    // The base class gets an empty text, so its painting leaves the middle free for the symbol.
    // Without words of its own, the button needs an accessible name and a tooltip from whoever
    // creates it.
    explicit SymbolButton(FaceplateSymbol symbol) : CDImportButton({}), symbol_(symbol) {}
    // The width is fixed for the symbol, and the height is the base class's, so the button lines
    // up with its neighbours in the row.
    QSize sizeHint() const override { return {38, CDImportButton::sizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        // The base class paints first; the other way round its background would cover the symbol.
        CDImportButton::paintEvent(event);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // This painter is a new one and knows nothing of the base class's, so opacity and colour
        // are taken from the current look again to make the symbol follow the button's state.
        painter.setOpacity(currentLook().opacity);
        // Centred in the button: at a width of 38 the symbol starts at (38 − 16) / 2 = 11.
        const double side = 16;
        paintFaceplateSymbol(painter, symbol_, QRectF((width() - side) / 2, (height() - side) / 2, side, side),
                             currentLook().text);
    }

private:
    FaceplateSymbol symbol_;
};

} // namespace

// Lays out the row from left to right, connects it and refreshes last, when the widgets that
// refresh() uses without a null check exist. The model is not owned and must outlive the panel.
CDImportDrivePanel::CDImportDrivePanel(CDImportModel& model, QWidget* parent) : QWidget(parent), model_(&model)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(14);
    row->addWidget(new SymbolView(FaceplateSymbol::externalDrive, 24, FaceplatePalette::amber(), 34));

    auto* summary = new QWidget;
    auto* column = flatLayout<QVBoxLayout>(summary, 4);
    column->addWidget(faceplateLabel(QStringLiteral("OPTICAL DRIVE"),
                                     faceplateFont(10, QFont::Bold, FaceplateFontDesign::monospaced, 1.0),
                                     FaceplatePalette::labelGrey()));
    picker_ = new QComboBox;
    picker_->setAccessibleName(QStringLiteral("Optical drive"));
    picker_->setMaximumWidth(420);
    picker_->setFont(faceplateFont(13, QFont::Normal));
    // Left alignment gives the picker the width it asks for, up to its maximum, instead of
    // stretching it over the column.
    column->addWidget(picker_, 0, Qt::AlignLeft);
    driveText_ = faceplateLabel(kNoDriveText, faceplateFont(13, QFont::Medium), FaceplatePalette::cream());
    column->addWidget(driveText_);

    driveStatus_ = new QWidget;
    auto* statusRow = flatLayout<QHBoxLayout>(driveStatus_, 4);
    readySymbol_ = new SymbolView(FaceplateSymbol::checkmark, 11, FaceplatePalette::green(), 13);
    setupSymbol_ = new SymbolView(FaceplateSymbol::gear, 11, FaceplatePalette::amber(), 13);
    driveStatusText_ = faceplateLabel({}, faceplateFont(11, QFont::Normal), FaceplatePalette::amber());
    statusRow->addWidget(readySymbol_);
    statusRow->addWidget(setupSymbol_);
    statusRow->addWidget(driveStatusText_);
    statusRow->addStretch(1);
    column->addWidget(driveStatus_);
    // The summary takes the spare width, which keeps the badge and buttons at the right end.
    row->addWidget(summary, 1);
    row->addSpacing(8);

    badge_ = new CDImportBadge({}, FaceplatePalette::amber());
    recovery_ = new CDImportButton(kRetryAudio);
    settings_ = new SymbolButton(FaceplateSymbol::sliders);
    settings_->setAccessibleName(QStringLiteral("Drive and verification settings"));
    settings_->setToolTip(QStringLiteral("Drive offset correction and AccurateRip verification settings"));
    refresh_ = new CDImportButton(QStringLiteral("Refresh"));
    // The desktop theme's icon comes first, with our own symbol for themes that have none.
    refresh_->setIcon(QIcon::fromTheme(QStringLiteral("view-refresh"),
                                       faceplateSymbolIcon(FaceplateSymbol::arrowClockwise, FaceplatePalette::cream())));
    refresh_->setToolTip(QStringLiteral("Refresh optical drives and prepare the selected CD automatically."));
    row->addWidget(badge_);
    row->addWidget(recovery_);
    row->addWidget(settings_);
    row->addWidget(refresh_);

    // activated comes from the user's choice and not from setCurrentIndex(), so refreshPicker()
    // can move the selection without selecting a drive. The ID passed on may be empty: that is the
    // "Select a CD" row.
    connect(picker_, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < static_cast<int>(pickerIDs_.size()))
            model_->selectDrive(pickerIDs_[static_cast<std::size_t>(index)]);
    });
    connect(recovery_, &QPushButton::clicked, this, &CDImportDrivePanel::recover);
    // Sets a state in the model and opens nothing here.
    connect(settings_, &QPushButton::clicked, this, [this] { model_->setShowingDriveSettings(true); });
    connect(refresh_, &QPushButton::clicked, &model, &CDImportModel::scanDrives);
    refreshOnDrive(model, this, &CDImportDrivePanel::refresh);
    // These go with what refresh() and its helpers read from the model. A new value read there
    // needs its signal here too, or the strip goes on showing the old one.
    refreshOn(model, this, &CDImportDrivePanel::refresh, &CDImportModel::busyChanged, &CDImportModel::discChanged,
        &CDImportModel::confirmationChanged, &CDImportModel::ejectedMediaChanged,
        &CDImportModel::isPreparingAudioChanged, &CDImportModel::needsRemovableVolumeAccessChanged,
        &CDImportModel::needsCDVolumeSelectionChanged, &CDImportModel::resultChanged);
    refresh();
}

// Asks for the symbol's own hidden flag, so it works before the window is shown. It means
// something only while the status row is shown: without a selected medium refresh() leaves the
// symbols as they were, and before the first selection the checkmark isn't hidden.
bool CDImportDrivePanel::driveStatusShowsReady() const
{
    return !readySymbol_->isHidden();
}

void CDImportDrivePanel::refresh()
{
    // Must come first, as it decides whether the drive text is hidden, which is tested just below.
    refreshPicker();
    const std::optional<OpticalDiscovery>& discovery = model_->discovery();
    // isHidden() rather than !isVisible(): before the window is shown nothing is visible, and the
    // text would not be filled in. With drives but no media found, the first drive's name stands
    // here.
    if (!driveText_->isHidden()) {
        const bool named = discovery && !discovery->driveNames.empty();
        setTextIfChanged(driveText_, named ? QString::fromStdString(discovery->driveNames.front()) : kNoDriveText);
    }

    const bool selected = model_->selectedMedia().has_value();
    driveStatus_->setHidden(!selected);
    if (selected) {
        // A known read offset is what counts as ready: green with the checkmark, otherwise amber
        // with the gear.
        const bool ready = model_->driveOffset().has_value();
        readySymbol_->setHidden(!ready);
        setupSymbol_->setHidden(ready);
        setLabelColour(driveStatusText_, ready ? FaceplatePalette::green() : FaceplatePalette::amber());
        setTextIfChanged(driveStatusText_, model_->driveStatusTitle());
    }
    refreshAccessory();
    refresh_->setEnabled(!model_->busy());
    // Drive settings need a selected medium as well as an idle model; refreshing needs just the
    // idle model.
    settings_->setEnabled(!model_->busy() && selected);
}

// Shows the picker when a scan found media and the drive text otherwise. On the early return the
// rows and pickerIDs_ stay as they were, still matching each other behind the hidden picker.
void CDImportDrivePanel::refreshPicker()
{
    const std::optional<OpticalDiscovery>& discovery = model_->discovery();
    const bool showsPicker = discovery && !discovery->media.empty();
    picker_->setHidden(!showsPicker);
    driveText_->setHidden(showsPicker);
    if (!showsPicker)
        return;

    std::vector<std::optional<std::uint64_t>> ids;
    QStringList names;
    // After an eject an extra first row with no ID stands for "nothing chosen yet". IDs and names
    // are filled in step, so one index serves both.
    if (model_->hasEjectedMedia()) {
        ids.push_back(std::nullopt);
        names << kSelectACD;
    }
    for (const OpticalMedia& media : discovery->media) {
        ids.push_back(media.id);
        names << QString::fromStdString(media.name);
    }
    QStringList shown;
    for (int i = 0; i < picker_->count(); ++i)
        shown << picker_->itemText(i);
    // Clearing and refilling moves the current row; nobody listening to the picker should hear of
    // these passing changes.
    const QSignalBlocker blocker(picker_);
    // Both lists are compared, since a medium can change its name under the same ID, and two media
    // can have the same name under different IDs. The old names are read from the picker itself,
    // as they aren't kept elsewhere.
    if (ids != pickerIDs_ || names != shown) {
        picker_->clear();
        picker_->addItems(names);
        pickerIDs_ = std::move(ids);
    }
    // Looked up after a refill, because addItems() makes the first row current. With rows for no
    // ID and ID 7, a selected 7 gives row 1. An ID that isn't listed gives -1, which leaves the
    // picker without a current row.
    const auto found = std::find(pickerIDs_.begin(), pickerIDs_.end(), model_->selectedID());
    const int index = found == pickerIDs_.end() ? -1 : static_cast<int>(found - pickerIDs_.begin());
    if (picker_->currentIndex() != index)
        picker_->setCurrentIndex(index);
    picker_->setEnabled(!model_->busy());
}

void CDImportDrivePanel::refreshAccessory()
{
    const CDDriveAccessory accessory = cdDriveAccessory(*model_);
    const bool isBadge = accessory == CDDriveAccessory::ejected || accessory == CDDriveAccessory::preparingAudio
        || accessory == CDDriveAccessory::audioReady;
    // Whatever is neither a badge nor `none` counts as a button. A value added to the enumeration
    // would therefore show as "Retry Audio" and do nothing in recover() until both get a case for
    // it.
    const bool isButton = !isBadge && accessory != CDDriveAccessory::none;
    badge_->setHidden(!isBadge);
    recovery_->setHidden(!isButton);
    if (accessory == CDDriveAccessory::ejected)
        badge_->setBadge(QStringLiteral("CD EJECTED"), FaceplatePalette::green());
    else if (accessory == CDDriveAccessory::preparingAudio)
        badge_->setBadge(QStringLiteral("PREPARING AUDIO"), FaceplatePalette::amber());
    else if (accessory == CDDriveAccessory::audioReady)
        badge_->setBadge(QStringLiteral("AUDIO READY"), FaceplatePalette::green());

    QString title;
    QString tip;
    if (accessory == CDDriveAccessory::readNextCD) {
        title = kReadNextCD;
        tip = QStringLiteral("Put the last import’s summary away and read the CD now in the drive.");
    } else if (accessory == CDDriveAccessory::allowAccess) {
        title = kAllowAccess;
        tip = QStringLiteral("Show how to give this account access to the CD drive (the cdrom group), then "
                             "click Refresh.");
    } else if (accessory == CDDriveAccessory::chooseCD) {
        title = kChooseCD;
        tip = QStringLiteral("Select this CD’s mounted volume to allow access and retry audio preparation.");
    } else {
        // The tip stays empty here, so that setToolTip() below removes the one that belonged to an
        // earlier title.
        title = kRetryAudio;
    }
    if (recovery_->text() != title) {
        recovery_->setText(title);
        recovery_->updateGeometry();
    }
    if (recovery_->toolTip() != tip)
        recovery_->setToolTip(tip);
}

// Asks for the state again at the click instead of going by the button's title, so the action fits
// the model as it is now.
void CDImportDrivePanel::recover()
{
    switch (cdDriveAccessory(*model_)) {
    case CDDriveAccessory::allowAccess: {
        // No settings page grants device access on Linux: say how instead.
        auto* help = new QMessageBox(QMessageBox::Information, kAllowAccess,
                                     QStringLiteral("Reading the CD drive needs access to its device. Add this "
                                                    "account to the cdrom group (then log in again), or allow "
                                                    "removable media for a Flatpak or Snap, then click Refresh."),
                                     QMessageBox::Ok, window());
        // open() returns at once and the box outlives this function, so it has to delete itself
        // when it is closed.
        help->setAttribute(Qt::WA_DeleteOnClose);
        help->setObjectName(QStringLiteral("cd-access-help"));
        help->open();
        break;
    }
    case CDDriveAccessory::chooseCD:
        model_->chooseMountedVolume();
        break;
    case CDDriveAccessory::readNextCD:
        model_->readWaitingDisc();
        break;
    case CDDriveAccessory::retryAudio:
        model_->prepareAudio();
        break;
    // The badge states and `none` show no button, so there is nothing to do for them.
    default:
        break;
    }
}

void CDImportDrivePanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath shape = faceplateRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8);
    painter.fillPath(shape, FaceplatePalette::withOpacity(FaceplatePalette::graphite(), 0.8));
    painter.strokePath(shape, QPen(FaceplatePalette::withOpacity(FaceplatePalette::edge(), 0.65), 1));
}

} // namespace quorvel
