#pragma once

// The "CAF Versions" sheet of the album capture window: every master the selected side has had,
// the current one first, with its size on disk. The user restores one of them or ticks earlier
// replacements and removes them; both operations belong to the capture model, which asks for
// confirmation and closes the sheet when they start or succeed. The list is the model's, read off
// the main thread each time the sheet goes up and not refreshed while it stays open. While a
// removal runs the sheet cannot be dismissed.

#include "capture/media/recording_versions.h"

#include <QDialog>
#include <QString>

#include <cstdint>
#include <set>
#include <vector>

class QCheckBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace quorvel {

class CaptureActivityIndicator;
class CaptureViewModel;
class SymbolView;

// ---- texts ----

// The badges of a version, in order: "CURRENT", "VERY FIRST ORIGINAL", or one of "EARLIER
// REPLACEMENT" and "USED BY ANOTHER SIDE".
QStringList recordingVersionBadges(const CaptureRecordingVersion& version);
// "HH:MM:SS · 48000 Hz · 24-bit".
QString recordingVersionDetails(const CaptureMaster& master);

// One version: badges, file name, length and format, size, and the tick or lock and the restore
// button or "In Use". It keeps no state; the sheet sets its tick.
class CaptureRecordingVersionRow final : public QWidget {
    Q_OBJECT
public:
    static constexpr int actionWidth = 76;
    static inline const QString kRestoreHelp
        = QStringLiteral("Use this CAF with its saved boundaries and trim. The current recording is preserved.");

    explicit CaptureRecordingVersionRow(const CaptureRecordingVersion& version, QWidget* parent = nullptr);

    const CaptureRecordingVersion& version() const { return version_; }
    // Shows the tick without announcing it.
    void setSelected(bool selected);
    // The restore button's or "In Use"'s own width, and the width the sheet gives that column
    // (76 at least, as wide as the widest row's under the font in use, so the columns align).
    int actionContentWidth() const;
    void setActionWidth(int width);

    // Null on protected versions.
    QCheckBox* tick() const { return tick_; }
    // Null on removable versions.
    SymbolView* lock() const { return lock_; }
    const std::vector<QLabel*>& badgeLabels() const { return badges_; }
    QLabel* nameLabel() const { return name_; }
    QLabel* detailsLabel() const { return details_; }
    QLabel* sizeLabel() const { return size_; }
    // Null on the current version.
    QPushButton* restoreButton() const { return restore_; }
    // Null unless the version is current.
    QLabel* inUseLabel() const { return inUse_; }

signals:
    void selectionToggled(bool selected);
    void restoreRequested();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CaptureRecordingVersion version_;
    QCheckBox* tick_ = nullptr;
    SymbolView* lock_ = nullptr;
    std::vector<QLabel*> badges_;
    QLabel* name_ = nullptr;
    QLabel* details_ = nullptr;
    QLabel* size_ = nullptr;
    QPushButton* restore_ = nullptr;
    QLabel* inUse_ = nullptr;
    QWidget* action_ = nullptr;
};

class CaptureRecordingVersionsSheet final : public QDialog {
    Q_OBJECT
public:
    static constexpr int sheetWidth = 720;
    static constexpr int sheetHeight = 530;
    static inline const QString kExplanation = QStringLiteral(
        "Restore a preserved version to use it again. The original and current CAFs are protected from removal.");

    explicit CaptureRecordingVersionsSheet(CaptureViewModel& capture, QWidget* parent = nullptr);

    // ---- view state, fresh at each showing ----
    // The model's list; empty while it is read.
    const std::vector<CaptureRecordingVersion>& versions() const;
    const std::set<QString>& selectedPaths() const { return selectedPaths_; }
    bool isLoading() const;
    std::set<QString> removablePaths() const;
    // The bytes of the ticked rows.
    std::int64_t selectedByteCount() const;

    // The row tick.
    void setSelected(const QString& path, bool selected);
    // Ticks every removable row, or none when all of them are ticked.
    void toggleSelection();
    // Hands the ticked paths to the model, which asks first.
    void removeSelected();

    // ---- parts ----
    QLabel* titleLabel() const { return title_; }
    QLabel* sideLabel() const { return side_; }
    QLabel* explanationLabel() const { return explanation_; }
    QScrollArea* list() const { return list_; }
    QWidget* loadingRow() const { return loading_; }
    const std::vector<CaptureRecordingVersionRow*>& rows() const { return rows_; }
    QLabel* errorLabel() const { return error_; }
    CaptureActivityIndicator* removingIndicator() const { return removing_; }
    QLabel* statusLabel() const { return status_; }
    QPushButton* selectionButton() const { return selection_; }
    QPushButton* doneButton() const { return done_; }
    QPushButton* removeButton() const { return remove_; }

public slots:
    // "Done" and Escape; refused while a removal runs.
    void reject() override;

protected:
    // Tab follows reading order, the rows read in included.
    bool focusNextPrevChild(bool next) override;
    void showEvent(QShowEvent* event) override;

private:
    void showVersions();
    void rebuildRows();
    void refresh();
    void refreshSide();
    void refreshError();

    CaptureViewModel& capture_;
    std::set<QString> selectedPaths_;

    QLabel* title_ = nullptr;
    QLabel* side_ = nullptr;
    QLabel* explanation_ = nullptr;
    QScrollArea* list_ = nullptr;
    QVBoxLayout* listStack_ = nullptr;
    QWidget* loading_ = nullptr;
    std::vector<CaptureRecordingVersionRow*> rows_;
    QLabel* error_ = nullptr;
    CaptureActivityIndicator* removing_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* selection_ = nullptr;
    QPushButton* done_ = nullptr;
    QPushButton* remove_ = nullptr;
};

} // namespace quorvel
