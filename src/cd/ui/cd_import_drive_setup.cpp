/*
 * Provides the drive's setup and, around it, the verification settings. The setup panel shows the
 * online lookup or, once that is over and if still needed, the row for checking three CDs. The
 * settings panel embeds it and adds the manual read offset and the switch for unverified tracks.
 * Both send clicks and typing straight to the model and take texts, visibility and enabled states
 * back from it in refresh(); whether the advanced part is open is known to its button alone. Each
 * panel connects its own refresh(), so the outer one never has to update the inner one.
 */
#include "cd/ui/cd_import_drive_setup.h"

#include "cd/ui/cd_import_style.h"
#include "cd/workflow/cd_import_model.h"
#include "cd/ui/cd_import_view_parts.h"
#include "cd/ui/cd_wrapping_row.h"
#include "ui/faceplate/faceplate_palette.h"
#include "ui/faceplate/faceplate_parts.h"

#include <QCheckBox>
#include <QMouseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace quorvel {
namespace {

const QString kCheckThisCD = QStringLiteral("Check This CD");
const QString kAlreadyChecked = QStringLiteral("This CD Is Already Checked");

// Wrapping lets a long text grow in height; as a single line it would set the panel's minimum
// width.
QLabel* note(const QString& text, double size)
{
    auto* label = faceplateLabel(text, faceplateFont(size, QFont::Normal), FaceplatePalette::labelGrey());
    label->setWordWrap(true);
    return label;
}

// No offset at all counts as not manual, so callers needn't check for one first.
bool isManual(const std::optional<CDDriveOffset>& offset)
{
    return offset && offset->method == CDDriveOffset::Method::manual;
}

} // namespace

// The rows are in the column's layout before refresh() runs: setVisible(true) on a widget that has
// no parent yet would open it as a window of its own.
CDImportDriveSetupPanel::CDImportDriveSetupPanel(CDImportModel& model, QWidget* parent)
    : QWidget(parent), model_(&model)
{
    auto* column = flatLayout<QVBoxLayout>(this, 10);
    detail_ = note({}, 12);
    column->addWidget(detail_);

    lookupRow_ = new QWidget;
    auto* lookup = flatLayout<QHBoxLayout>(lookupRow_, 8);
    auto* spinner = new QProgressBar;
    // A range from 0 to 0 makes the bar a busy indicator without a value, as the lookup reports no
    // progress here.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(28, 6);
    lookup->addWidget(spinner);
    lookup->addWidget(faceplateLabel(kLookingUp, faceplateFont(12, QFont::Normal), FaceplatePalette::cream()));
    lookup->addStretch(1);
    column->addWidget(lookupRow_);

    calibrationRow_ = new QWidget;
    auto* calibration = new CDWrappingRow(calibrationRow_, 6);
    // refresh() and markIsChecked() count on the same three marks. The texts stay empty until
    // refresh() writes dot and number.
    for (int n = 0; n < 3; ++n) {
        marks_[n] = faceplateLabel({}, faceplateFont(11, QFont::Normal), FaceplatePalette::labelGrey());
        calibration->addWidget(marks_[n]);
    }
    restart_ = new CDImportButton(QStringLiteral("Restart CD Setup"));
    calibration->addWidget(restart_);
    checkDisc_ = new CDImportButton(kCheckThisCD);
    calibration->addWidget(checkDisc_);
    ejectForNextCheck_ = new CDImportButton(QStringLiteral("Eject CD for Next Check"));
    calibration->addWidget(ejectForNextCheck_);
    column->addWidget(calibrationRow_);

    // Stands outside both rows, so it can be used when the drive needs no setup as well.
    checkDatabase_ = new CDImportButton(QStringLiteral("Check Drive Database Again"));
    column->addWidget(checkDatabase_, 0, Qt::AlignLeft);

    connect(restart_, &QPushButton::clicked, &model, &CDImportModel::restartCalibration);
    connect(checkDisc_, &QPushButton::clicked, &model, &CDImportModel::checkCalibrationDisc);
    connect(ejectForNextCheck_, &QPushButton::clicked, &model, &CDImportModel::ejectForNextCalibrationDisc);
    connect(checkDatabase_, &QPushButton::clicked, &model, &CDImportModel::lookUpDriveOnline);
    refreshOnImportReadiness(model, this, &CDImportDriveSetupPanel::refresh);
    // Calibration progress, the detail text and the typed offset have signals of their own, which
    // are connected besides the shared readiness ones.
    refreshOn(model, this, &CDImportDriveSetupPanel::refresh, &CDImportModel::calibrationChanged, &CDImportModel::driveSetupDetailChanged,
        &CDImportModel::offsetTextChanged);
    refresh();
}

// `n` is the number shown, 1 to 3, and isn't checked. The answer is read from the label's first
// character, so it depends on refresh() starting a checked mark with the filled dot U+25CF.
bool CDImportDriveSetupPanel::markIsChecked(int n) const
{
    return marks_[n - 1]->text().startsWith(QChar(0x25CF));
}

void CDImportDriveSetupPanel::refresh()
{
    setTextIfChanged(detail_, model_->driveSetupDetail());
    const bool lookingUp = model_->isLookingUpDrive();
    const bool needsSetup = model_->needsDriveSetup();
    // A running lookup hides the calibration row even when the drive needs setup, so the two rows
    // are never shown together.
    lookupRow_->setVisible(lookingUp);
    calibrationRow_->setVisible(!lookingUp && needsSetup);
    // Just the number of checked discs counts, not which ones they were: with two checked, marks 1
    // and 2 are filled and 3 is open. More than three would fill all the marks.
    const auto checked = model_->calibration().discs.size();
    for (int n = 1; n <= 3; ++n) {
        // A filled dot for a checked CD, an open one otherwise: the faceplate draws no circled marks.
        const bool done = checked >= static_cast<std::size_t>(n);
        setTextIfChanged(marks_[n - 1], QStringLiteral("%1 CD %2").arg(done ? QChar(0x25CF) : QChar(0x25CB)).arg(n));
        setLabelColour(marks_[n - 1], done ? FaceplatePalette::green() : FaceplatePalette::labelGrey());
    }
    // Checks that contradict each other can't be continued, so the restart button takes the place
    // of the check button.
    const bool conflict = model_->calibration().hasConflict();
    const bool inEvidence = model_->isCurrentDiscInCalibration();
    restart_->setVisible(conflict);
    restart_->setEnabled(!model_->busy());
    checkDisc_->setVisible(!conflict);
    // `inEvidence` changes the words only; whether the button can be pressed is the model's
    // decision in the next line.
    checkDisc_->setText(inEvidence ? kAlreadyChecked : kCheckThisCD);
    checkDisc_->setEnabled(model_->canCheckCalibrationDisc());
    // Shown as soon as the disc in the drive has done its part, since the next check needs another
    // CD.
    ejectForNextCheck_->setVisible(model_->isCurrentDiscDoneForCalibration());
    ejectForNextCheck_->setEnabled(!model_->busy());
    checkDatabase_->setVisible(!lookingUp);
    // While a manual offset is in force the database isn't asked; "Use Automatic" in the settings
    // panel is the way back.
    checkDatabase_->setEnabled(!model_->busy() && !isManual(model_->driveOffset()));
}

// Builds the panel with the advanced part closed, connects it and calls refresh() last, since that
// uses the widgets without a null check. The model is shared with the embedded setup panel and
// must outlive both.
CDImportVerificationSettings::CDImportVerificationSettings(CDImportModel& model, QWidget* parent)
    : QWidget(parent), model_(&model)
{
    auto* column = flatLayout<QVBoxLayout>(this, 10);
    title_ = faceplateLabel({}, faceplateFont(13, QFont::Medium), FaceplatePalette::cream());
    column->addWidget(title_);
    setup_ = new CDImportDriveSetupPanel(model);
    column->addWidget(setup_);

    advanced_ = new QToolButton;
    advanced_->setText(QStringLiteral("Advanced"));
    advanced_->setCheckable(true);
    advanced_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // Arrow, unchecked button and the hidden editor below all say "closed". They have to agree
    // from the start, because toggled comes only when the state changes.
    advanced_->setArrowType(Qt::RightArrow);
    advanced_->setAutoRaise(true);
    styleCDDisclosure(advanced_);
    column->addWidget(advanced_);

    editor_ = new QWidget;
    auto* editor = flatLayout<QVBoxLayout>(editor_, 10);
    // Replaces the layout's margins to leave 8 pixels between the disclosure button and the
    // editor.
    editor->setContentsMargins(0, 8, 0, 0);
    auto* offsetRow = new QHBoxLayout;
    offsetRow->addWidget(faceplateLabel(QStringLiteral("Manual read offset"), faceplateFont(12, QFont::Normal),
                                        FaceplatePalette::cream()));
    offsetRow->addStretch(1);
    offset_ = new QLineEdit;
    offset_->setPlaceholderText(QStringLiteral("Frames"));
    // A screen reader gets the unit as well, which sighted users find in the placeholder and the
    // note below.
    offset_->setAccessibleName(QStringLiteral("Manual read offset correction in stereo sample frames"));
    offset_->setFixedWidth(82);
    styleCDTextField(offset_);
    offsetRow->addWidget(offset_);
    editor->addLayout(offsetRow);
    // Says why "Apply Override" stays disabled, with the range, right under what was typed.
    offsetProblem_ = faceplateLabel({}, faceplateFont(11, QFont::Normal), FaceplatePalette::amber());
    offsetProblem_->setWordWrap(true);
    offsetProblem_->hide();
    editor->addWidget(offsetProblem_);
    editor->addWidget(note(QStringLiteral("Stereo sample frames (−2939 to +2939). Zero is a valid explicit override. "
                                          "Changes take effect when applied."),
                           11));
    auto* buttons = new QHBoxLayout;
    apply_ = new CDImportButton(QStringLiteral("Apply Override"));
    automatic_ = new CDImportButton(QStringLiteral("Use Automatic"));
    buttons->addWidget(apply_);
    buttons->addWidget(automatic_);
    buttons->addStretch(1);
    editor->addLayout(buttons);
    correction_ = note({}, 11);
    // Lets the user select and copy the correction and where it came from.
    correction_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    editor->addWidget(correction_);
    editor_->hide();
    column->addWidget(editor_);

    // A check box's own text never wraps, so the switch's words are a wrapping label beside it
    // that toggles it when clicked.
    allowUnverified_ = new QCheckBox;
    allowUnverified_->setAccessibleName(kAllowUnverified);
    styleCDCheckBox(allowUnverified_);
    allowUnverifiedText_ = faceplateLabel(kAllowUnverified, faceplateFont(12, QFont::Normal), FaceplatePalette::cream());
    allowUnverifiedText_->setWordWrap(true);
    allowUnverifiedText_->setBuddy(allowUnverified_);
    // A plain label has no clicked signal, so its mouse events are watched in eventFilter().
    allowUnverifiedText_->installEventFilter(this);
    auto* switchRow = new QHBoxLayout;
    switchRow->setContentsMargins(0, 0, 0, 0);
    switchRow->setSpacing(8);
    // Top alignment keeps the box beside the first line when the words wrap onto several.
    switchRow->addWidget(allowUnverified_, 0, Qt::AlignTop);
    switchRow->addWidget(allowUnverifiedText_, 1);
    column->addLayout(switchRow);
    // Says which failures skip a track and which end the rip, as the rip does.
    column->addWidget(note(QStringLiteral("AccurateRip confidence ≥ 2 is required by default. Tracks that fail "
                                          "verification are skipped while the remaining tracks continue; a sector "
                                          "the drive cannot read stops the import. Failed tracks and missing "
                                          "disc-edge samples are recorded in the report."),
                           11));

    // This changes the view only and isn't stored in the model, so a new panel starts closed
    // again.
    connect(advanced_, &QToolButton::toggled, this, [this](bool open) {
        advanced_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        editor_->setVisible(open);
    });
    // Any text is taken while typing; the model decides what it means.
    connect(offset_, &QLineEdit::textEdited, &model, &CDImportModel::setOffsetText);
    connect(apply_, &QPushButton::clicked, &model, &CDImportModel::applyManualOffset);
    connect(automatic_, &QPushButton::clicked, &model, &CDImportModel::useAutomaticOffset);
    // toggled also comes when refresh() calls setChecked(), but then it passes on the value the
    // model already has.
    connect(allowUnverified_, &QCheckBox::toggled, &model, &CDImportModel::setAllowUnverified);
    refreshOnImportReadiness(model, this, &CDImportVerificationSettings::refresh);
    // The same three signals as in the setup panel: the title, the offset field and the correction
    // depend on them here.
    refreshOn(model, this, &CDImportVerificationSettings::refresh, &CDImportModel::calibrationChanged, &CDImportModel::driveSetupDetailChanged,
        &CDImportModel::offsetTextChanged);
    refresh();
}

bool CDImportVerificationSettings::showingAdvanced() const
{
    return advanced_->isChecked();
}

// Takes a left click on the switch's words as a click on the check box. The event type is tested
// before the cast, which is valid only for mouse events. toggle() emits the same signal as the box
// itself, so the model hears of it the same way; a disabled box is left as it is. Returning true
// ends the event here, and other events go on to the base class.
bool CDImportVerificationSettings::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == allowUnverifiedText_ && event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && allowUnverified_->isEnabled()) {
        allowUnverified_->toggle();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Runs while the user types in the offset field too, since each key press changes the model's
// text.
void CDImportVerificationSettings::refresh()
{
    setTextIfChanged(title_, model_->driveStatusTitle());
    // An equal text is not set again, as that would move the cursor to the end in the middle of
    // typing.
    if (offset_->text() != model_->offsetText())
        offset_->setText(model_->offsetText());
    // The button follows the model's reading of the text: with no value from it there is nothing
    // to apply.
    apply_->setEnabled(model_->filterOffsetText().has_value());
    const std::optional<QString> problem = model_->offsetTextProblem();
    offsetProblem_->setVisible(problem.has_value());
    // Without a problem the text becomes empty as well as hidden, because the field's description
    // below is taken from it.
    setTextIfChanged(offsetProblem_, problem.value_or(QString()));
    // Ties the problem to the field for screen readers, which would otherwise not connect it with
    // a separate label. It has to come after the label's text is set.
    if (offset_->accessibleDescription() != offsetProblem_->text())
        offset_->setAccessibleDescription(offsetProblem_->text());
    // There is something to go back from only while a manual offset is in force.
    automatic_->setEnabled(isManual(model_->driveOffset()));
    const std::optional<CDDriveOffset>& offset = model_->driveOffset();
    correction_->setVisible(offset.has_value());
    // Without an offset the line is hidden with its old text, which is written anew when there is
    // one. It is made up of the counted frames and, after a full stop, the offset's provenance.
    if (offset)
        setTextIfChanged(correction_, QStringLiteral("Correction: ")
                                          + countedText(offset->correctionFrames, QStringLiteral("frame"),
                                                                  QStringLiteral("frames"))
                                          + QStringLiteral(". ") + QString::fromStdString(offset->provenance));
    // The model has the last word: if it holds another value than the box shows, the box is set
    // back to it.
    if (allowUnverified_->isChecked() != model_->allowUnverified())
        allowUnverified_->setChecked(model_->allowUnverified());
}

} // namespace quorvel
