#pragma once

// The content of the "CD Import" window: header, the three-step strip, the drive panel, the work
// area, the status row and the action bar, all drawn from one CDImportModel. It tells the model
// when it is shown or hidden, which starts and stops the disc watcher.

#include "cd/ui/cd_drive_settings_popover.h"
#include "platform/https_client.h"

#include <QDateTime>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;

namespace quorvel {

class CDDiscogsSheet;
class CDImportActionBar;
class CDImportAlbumPanel;
class CDImportDrivePanel;
class CDImportModel;
class CDImportPanel;
class CDImportStatusRow;
class CDImportTrackList;
class CDImportVerificationSettings;
class DesktopServices;
class FileChooser;
class SecretStore;

// One numbered step of the strip; current or not, nothing in between.
class CDImportStepChip final : public QWidget {
    Q_OBJECT
public:
    CDImportStepChip(int number, const QString& title, QWidget* parent = nullptr);
    bool isCurrent() const { return current_; }
    void setCurrent(bool current);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int number_;
    QString title_;
    bool current_ = false;
};

// What the window counts time by and places its popover in; what is left empty is the system's.
struct CDImportWindowServices {
    // The wall clock of the status row's elapsed time.
    std::function<QDateTime()> clock = {};
    // The area the drive settings popover stays inside, for the button it opens from.
    std::function<QRect(const QWidget& anchor)> screenBounds = {};
    // Showing and hiding the window leave the disc watcher alone (tests only).
    bool leavesDiscWatcherAlone = false;
};

class CDImportWindowView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int minimumWidth = 1000;
    static constexpr int minimumHeight = 660;

    CDImportWindowView(CDImportModel& model, CDImportWindowServices services = {}, QWidget* parent = nullptr);
    ~CDImportWindowView() override;

    // At least 1000 × 660, more when the font needs it. A hint rather than a fixed minimum: on a
    // screen too small for it the window is made to fit, and the columns' scroll areas give way.
    QSize minimumSizeHint() const override;

    // The sheet shown while the model holds a Discogs lookup, else null.
    CDDiscogsSheet* discogsSheet() const;

    CDImportModel& model() const { return *model_; }
    bool showsAdvancedSettings() const;
    CDImportStepChip* stepChip(int number) const { return steps_[number - 1]; }
    CDImportDrivePanel* drivePanel() const { return drivePanel_; }
    QWidget* workArea() const { return workArea_; }
    QWidget* leftColumn() const { return leftColumn_; }
    CDImportPanel* driveSetupPanel() const { return driveSetupPanel_; }
    CDImportPanel* albumPanel() const { return albumPanel_; }
    // The drive settings popover and its content; the popover shows while the model asks for it.
    CDDriveSettingsPopover* driveSettingsPopover() const { return popover_; }
    CDImportPanel* verificationPanel() const { return verificationPanel_; }
    CDImportVerificationSettings* verificationSettings() const { return verification_; }
    CDImportAlbumPanel* albumDetails() const { return albumDetails_; }
    CDImportPanel* tracksPanel() const { return tracksPanel_; }
    CDImportTrackList* trackList() const { return trackList_; }
    CDImportStatusRow* statusRow() const { return statusRow_; }
    CDImportActionBar* actionBar() const { return actionBar_; }
    QLabel* statusLabel() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Tab goes as the window reads: the track rows, made again for each disc, where they show.
    bool focusNextPrevChild(bool next) override;

private:
    void refresh();
    void presentDiscogsSheet();
    void presentDriveSettings();

    CDImportModel* model_;
    bool leavesDiscWatcherAlone_;
    CDImportStepChip* steps_[3] = {};
    CDImportDrivePanel* drivePanel_ = nullptr;
    QWidget* workArea_ = nullptr;
    QWidget* leftColumn_ = nullptr;
    CDImportPanel* driveSetupPanel_ = nullptr;
    CDDriveSettingsPopover* popover_ = nullptr;
    CDImportPanel* verificationPanel_ = nullptr;
    CDImportVerificationSettings* verification_ = nullptr;
    CDImportPanel* albumPanel_ = nullptr;
    CDImportAlbumPanel* albumDetails_ = nullptr;
    CDImportPanel* tracksPanel_ = nullptr;
    CDImportTrackList* trackList_ = nullptr;
    CDImportStatusRow* statusRow_ = nullptr;
    CDImportActionBar* actionBar_ = nullptr;
    QPointer<CDDiscogsSheet> sheet_;
};

} // namespace quorvel
