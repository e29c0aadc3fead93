#pragma once

// The album details of the CD window: cover, artist, album, the Discogs button and association,
// album artist, release date, genres and the disc number. Every edit writes the model's whole
// metadata back; every model change redraws only the fields that differ.

#include <QStringList>
#include <QWidget>

class QLabel;
class QLineEdit;
class QSpinBox;

namespace quorvel {

class CDImportBadge;
class CDImportButton;
class CDImportModel;

// The genres as one line of text and back: joined with ", "; split at commas, empty pieces
// dropped, blanks trimmed (a piece of blanks only stays as an empty genre).
QString cdGenresText(const QStringList& genres);
QStringList cdGenresFromText(const QString& text);

class CDImportAlbumPanel final : public QWidget {
    Q_OBJECT
public:
    explicit CDImportAlbumPanel(CDImportModel& model, QWidget* parent = nullptr);

    bool showsCoverImage() const { return coverShowsImage_; }
    QLabel* coverCaption() const { return caption_; }
    CDImportButton* chooseCover() const { return chooseCover_; }
    QLineEdit* artist() const { return artist_; }
    QLineEdit* album() const { return album_; }
    CDImportButton* discogsButton() const { return discogs_; }
    QWidget* associationRow() const { return association_; }
    CDImportBadge* associationBadge() const { return badge_; }
    QLabel* releaseText() const { return release_; }
    CDImportButton* useManual() const { return useManual_; }
    QLineEdit* albumArtist() const { return albumArtist_; }
    QLineEdit* releaseDate() const { return date_; }
    QLineEdit* genres() const { return genres_; }
    QSpinBox* discNumber() const { return discNumber_; }
    QSpinBox* discTotal() const { return discTotal_; }

private:
    void refresh();
    void refreshCover();
    template <typename Edit>
    void edit(Edit change);

    CDImportModel* model_;
    QLabel* cover_ = nullptr;
    bool coverShowsImage_ = false;
    QLabel* caption_ = nullptr;
    CDImportButton* chooseCover_ = nullptr;
    QLineEdit* artist_ = nullptr;
    QLineEdit* album_ = nullptr;
    CDImportButton* discogs_ = nullptr;
    QWidget* association_ = nullptr;
    CDImportBadge* badge_ = nullptr;
    QLabel* release_ = nullptr;
    CDImportButton* useManual_ = nullptr;
    QLineEdit* albumArtist_ = nullptr;
    QLineEdit* date_ = nullptr;
    QLineEdit* genres_ = nullptr;
    QSpinBox* discNumber_ = nullptr;
    QSpinBox* discTotal_ = nullptr;
    QByteArray shownArtwork_;
};

} // namespace quorvel
