#pragma once

// The "CD tracks" list: Select All / Select None with the selected running time, then one row
// per track of the album details (include switch, number, title and artist fields, notes, the
// length and, after an import, how the track was verified), or a prompt while no disc is read.

#include <QWidget>

#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace quorvel {

class CDImportButton;
class CDImportModel;
class SymbolView;

class CDImportTrackRow final : public QWidget {
    Q_OBJECT
public:
    static inline const QString kUnsupported = QStringLiteral("This track format is not supported.");

    CDImportTrackRow(CDImportModel& model, int index, QWidget* parent = nullptr);
    void refresh();

    QCheckBox* include() const { return include_; }
    QLabel* number() const { return number_; }
    QLineEdit* title() const { return title_; }
    QLineEdit* artist() const { return artist_; }
    QLabel* unsupportedNote() const { return unsupported_; }
    QLabel* skippedNote() const { return skipped_; }
    QLabel* length() const { return length_; }
    // Null without a verification.
    QWidget* verification() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void edit(bool title, const QString& text);

    CDImportModel* model_;
    int index_;
    QCheckBox* include_ = nullptr;
    QLabel* number_ = nullptr;
    QLineEdit* title_ = nullptr;
    QLineEdit* artist_ = nullptr;
    QLabel* unsupported_ = nullptr;
    QLabel* skipped_ = nullptr;
    QLabel* length_ = nullptr;
    SymbolView* verified_ = nullptr;
    QLabel* consistent_ = nullptr;
};

class CDImportTrackList final : public QWidget {
    Q_OBJECT
public:
    explicit CDImportTrackList(CDImportModel& model, QWidget* parent = nullptr);

    CDImportButton* selectAll() const { return selectAll_; }
    CDImportButton* selectNone() const { return selectNone_; }
    QLabel* totalDuration() const { return total_; }
    QWidget* emptyState() const { return empty_; }
    int rowCount() const { return static_cast<int>(rows_.size()); }
    CDImportTrackRow* row(int index) const { return rows_.at(static_cast<std::size_t>(index)); }

private:
    void refresh();

    CDImportModel* model_;
    QWidget* header_ = nullptr;
    CDImportButton* selectAll_ = nullptr;
    CDImportButton* selectNone_ = nullptr;
    QLabel* total_ = nullptr;
    QWidget* empty_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    std::vector<CDImportTrackRow*> rows_;
};

} // namespace quorvel
