#pragma once

// The review pane of the identification sheet: the picked edition, the disc of a multi-disc
// release, one Discogs entry per physical audio track, the album and track details the rip will
// write, the cover, and the statement that everything was checked against the copy. Holds no state
// of its own: it shows the review it is given and hands every edit back as a whole edited copy.

#include "cd/workflow/cd_discogs_review.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QScrollArea;
class QStandardItemModel;
class QVBoxLayout;

namespace quorvel {

class CDImportButton;

class CDDiscogsReviewEditor final : public QWidget {
    Q_OBJECT
public:
    // Discogs pages open through `openURL`.
    explicit CDDiscogsReviewEditor(std::function<void(const QUrl&)> openURL, QWidget* parent = nullptr);

    // Shows `review`; fields the user is typing in keep their text when it says the same.
    void setReview(const CDDiscogsReview& review);
    const std::optional<CDDiscogsReview>& review() const { return review_; }

    // The genres field: "a, b" from the list, and the list from typed text (split at commas,
    // empty pieces dropped, spaces and tabs trimmed).
    static QString genresText(const QStringList& genres);
    static QStringList genresFromText(const QString& text);
    // "m:ss" of whole seconds, minutes not wrapped.
    static QString durationText(std::int64_t wholeSeconds);
    // Seconds of a physical track (75 sectors a second).
    static double physicalSeconds(const OpticalTrack& track);
    // A Discogs duration that differs from the CD's by more than two seconds.
    static bool durationsDiffer(std::int64_t discogsSeconds, double physical);

    // Parts, for tests and the sheet.
    QComboBox* discPicker() const { return discPicker_; }
    CDImportButton* matchButton() const { return matchButton_; }
    QCheckBox* checkToggle() const { return checkToggle_; }
    QCheckBox* subtrackToggle() const { return subtrackToggle_; }
    CDImportButton* chooseCoverButton() const { return chooseCover_; }
    CDImportButton* withoutCoverButton() const { return withoutCover_; }
    QLabel* countLine() const { return countLine_; }
    QLabel* countWarning() const { return countWarning_; }
    QLabel* completenessWarning() const { return completenessWarning_; }
    QLabel* artworkMessage() const { return artworkMessage_; }
    QLabel* coverThumbnail() const { return thumbnail_; }
    QLabel* coverSizeLine() const { return coverSize_; }
    QLabel* releaseLine() const { return releaseLine_; }
    QLabel* releaseLink() const { return releaseLink_; }
    QList<QLabel*> identifierLines() const;
    QList<QLabel*> noteLines() const;
    QLineEdit* field(const QString& placeholder) const;

    struct TrackRow {
        QWidget* widget = nullptr;
        QLabel* number = nullptr;
        QComboBox* picker = nullptr;
        QLabel* physicalDuration = nullptr;
        QLineEdit* title = nullptr;
        QLineEdit* artist = nullptr;
        QLabel* comparison = nullptr;
    };
    const std::vector<TrackRow>& rows() const { return rows_; }

signals:
    // The whole edited review; the owner stores it and shows it again.
    void reviewEdited(const CDDiscogsReview& review);
    void chooseArtworkRequested();

private:
    void buildRows();
    void refresh();
    void refreshHeader();
    void refreshRow(std::size_t index);
    void edit(const std::function<void(CDDiscogsReview&)>& change);
    CDTrackMetadata* metadataRow(CDDiscogsReview& review, int physicalNumber);

    std::optional<CDDiscogsReview> review_;
    std::function<void(const QUrl&)> openURL_;
    QList<CDDiscogsTrack> candidates_;
    std::vector<int> shownNumbers_;
    QByteArray shownCover_;

    QLabel* thumbnail_ = nullptr;
    QLabel* releaseLine_ = nullptr;
    QLabel* releaseLink_ = nullptr;
    QLabel* edition_ = nullptr;
    QLabel* coverSize_ = nullptr;
    QWidget* identifiers_ = nullptr;
    QVBoxLayout* identifiersLayout_ = nullptr;
    CDImportButton* chooseCover_ = nullptr;
    CDImportButton* withoutCover_ = nullptr;
    QLabel* artworkMessage_ = nullptr;
    QComboBox* discPicker_ = nullptr;
    QLabel* countLine_ = nullptr;
    CDImportButton* matchButton_ = nullptr;
    QLineEdit* artist_ = nullptr;
    QLineEdit* album_ = nullptr;
    QLineEdit* date_ = nullptr;
    QLineEdit* albumArtist_ = nullptr;
    QLineEdit* genres_ = nullptr;
    QWidget* notes_ = nullptr;
    QVBoxLayout* notesLayout_ = nullptr;
    QCheckBox* subtrackToggle_ = nullptr;
    QLabel* countWarning_ = nullptr;
    QScrollArea* trackScroll_ = nullptr;
    QWidget* trackList_ = nullptr;
    QVBoxLayout* trackLayout_ = nullptr;
    QStandardItemModel* entryModel_ = nullptr; // shared by every row's picker
    std::vector<TrackRow> rows_;
    QLabel* completenessWarning_ = nullptr;
    QCheckBox* checkToggle_ = nullptr;
};

} // namespace quorvel
