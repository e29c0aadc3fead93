#pragma once

// The drive strip at the top of the CD window: the drive's name or a picker of the media found,
// the drive's setup state, the disc's state badge or the button that recovers its audio, and
// Refresh. Redrawn from the model on every change, touching only what differs.

#include <QWidget>

#include <cstdint>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;

namespace quorvel {

class CDImportBadge;
class CDImportButton;
class CDImportModel;
class SymbolView;

class CDImportDrivePanel final : public QWidget {
    Q_OBJECT
public:
    static inline const QString kNoDriveText = QStringLiteral("Connect a CD drive and insert an audio CD");
    static inline const QString kSelectACD = QStringLiteral("Select a CD");
    // The way on from a finished import's summary to the disc that went in since.
    static inline const QString kReadNextCD = QStringLiteral("Read Next CD");

    explicit CDImportDrivePanel(CDImportModel& model, QWidget* parent = nullptr);

    QComboBox* picker() const { return picker_; }
    QLabel* driveText() const { return driveText_; }
    QWidget* driveStatus() const { return driveStatus_; }
    QLabel* driveStatusText() const { return driveStatusText_; }
    bool driveStatusShowsReady() const;
    CDImportBadge* badge() const { return badge_; }
    CDImportButton* recoveryButton() const { return recovery_; }
    CDImportButton* settingsButton() const { return settings_; }
    CDImportButton* refreshButton() const { return refresh_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    void refreshPicker();
    void refreshAccessory();
    void recover();

    CDImportModel* model_;
    QComboBox* picker_ = nullptr;
    std::vector<std::optional<std::uint64_t>> pickerIDs_;
    QLabel* driveText_ = nullptr;
    QWidget* driveStatus_ = nullptr;
    SymbolView* readySymbol_ = nullptr;
    SymbolView* setupSymbol_ = nullptr;
    QLabel* driveStatusText_ = nullptr;
    CDImportBadge* badge_ = nullptr;
    CDImportButton* recovery_ = nullptr;
    CDImportButton* settings_ = nullptr;
    CDImportButton* refresh_ = nullptr;
};

} // namespace quorvel
