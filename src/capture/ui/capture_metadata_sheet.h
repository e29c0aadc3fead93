#pragma once

// The window-modal sheet in which a project begins ("New Capture": look the release up on Discogs or
// describe it by hand, check the layout, tick the confirmation, create) or is corrected later
// ("Edit album and track details"). It owns no project data: every field edits the capture model's
// draft or lookup inputs and every button calls a model operation, a thrown error landing in the
// model's error, which the sheet shows in red beside the action that caused it, scrolled into view.
// Return in the release field fetches the release; in any other field it does nothing. Escape
// cancels, except while a Discogs request runs. Tab follows reading order.

#include "discogs/discogs_token_store.h"

#include <QDialog>
#include <QString>

#include <array>
#include <functional>
#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QToolButton;

namespace quorvel {

class BoundLineEdit;
class CaptureCoverRow;
class CaptureLayoutEditor;
class CapturePanel;
class CaptureReleaseLookup;
class CaptureViewModel;

class CaptureMetadataSheet final : public QDialog {
    Q_OBJECT
public:
    static inline const QString kConfirmation
        = QStringLiteral("I have checked the physical release, sides, and track list.");
    static inline const QString kTokenNote = QStringLiteral(
        "Your token is stored in the system keyring. Release metadata and artwork are copied into the project.");
    // Where no keyring runs: the token is kept only until the program quits.
    static inline const QString kSessionTokenNote =
        kDiscogsTokenForSession + QStringLiteral(" Release metadata and artwork are copied into the project.");

    // The album grid's text rows, in order.
    enum class AlbumField { artist, albumArtist, title, date, edition, labels, genres, releaseID };
    // Where the error shows: under the row of the action that caused it (the footer's is above the
    // confirm or save button), else at the end of the scrolling content.
    enum class ErrorPlace { lookup, search, token, cover, footer, end };

    CaptureMetadataSheet(CaptureViewModel& capture, bool isNew, QWidget* parent = nullptr);

    bool isNew() const { return isNew_; }
    // A new presentation: the tick off, the search collapsed, the height for the screen.
    void prepareToShow();

    // ---- view state ----
    bool isConfirmed() const;
    bool showsSearch() const;

    // ---- parts ----
    QLabel* titleLabel() const { return title_; }
    QPushButton* cancelButton() const { return cancel_; }
    QScrollArea* scrollArea() const { return scroll_; }
    // Null in edit mode.
    CapturePanel* discogsPanel() const { return discogsPanel_; }
    CapturePanel* albumPanel() const { return albumPanel_; }
    CapturePanel* layoutPanel() const { return layoutPanel_; }
    QLineEdit* releaseField() const;
    QPushButton* fetchButton() const { return fetch_; }
    QProgressBar* fetchIndicator() const { return fetchIndicator_; }
    QToolButton* searchToggle() const { return searchToggle_; }
    QWidget* searchGroup() const { return searchGroup_; }
    QLineEdit* searchArtistField() const;
    QLineEdit* searchAlbumField() const;
    QPushButton* searchButton() const { return search_; }
    // One button per search hit, in list order.
    std::vector<QPushButton*> resultRows() const { return resultRows_; }
    QLineEdit* tokenField() const;
    QLabel* tokenLink() const { return tokenLink_; }
    QLabel* tokenNote() const { return tokenNote_; }
    QLineEdit* albumField(AlbumField field) const;
    QComboBox* sourceMenu() const { return source_; }
    // Null in edit mode.
    CaptureCoverRow* coverRow() const { return coverRow_; }
    CaptureLayoutEditor* layoutEditor() const { return layoutEditor_; }
    // The line that shows the error now.
    QLabel* errorLabel() const;
    ErrorPlace errorPlace() const;
    // Null in edit mode.
    QCheckBox* confirmationToggle() const { return confirmation_; }
    QPushButton* confirmButton() const { return confirm_; }
    // Null in new-project mode.
    QPushButton* saveButton() const { return save_; }

    // The height for the screen the sheet opens on.
    int preferredHeight() const;

public slots:
    // "Cancel" and Escape; refused while a Discogs request runs.
    void reject() override;

protected:
    bool focusNextPrevChild(bool next) override;

private:
    QWidget* buildDiscogsSection();
    QWidget* buildAlbumSection();
    QWidget* buildFooter();
    BoundLineEdit* lookupField(const QString& placeholder, const QString& (CaptureReleaseLookup::*read)() const,
        void (CaptureReleaseLookup::*write)(QString));
    void confirm();
    void saveEdits();
    void syncDraft();
    void syncLookup();
    void syncResults();
    void syncFetching();
    void syncError();
    // Runs a model operation whose failure is to show at `place`.
    void runFrom(ErrorPlace place, const std::function<void()>& operation);
    void revealError();
    void syncConfirmButton();

    CaptureViewModel& capture_;
    CaptureReleaseLookup& lookup_;
    const bool isNew_;

    QLabel* title_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    CapturePanel* discogsPanel_ = nullptr;
    CapturePanel* albumPanel_ = nullptr;
    CapturePanel* layoutPanel_ = nullptr;
    BoundLineEdit* releaseInput_ = nullptr;
    QPushButton* fetch_ = nullptr;
    QProgressBar* fetchIndicator_ = nullptr;
    QToolButton* searchToggle_ = nullptr;
    QWidget* searchGroup_ = nullptr;
    BoundLineEdit* searchArtist_ = nullptr;
    BoundLineEdit* searchAlbum_ = nullptr;
    QPushButton* search_ = nullptr;
    QWidget* resultsBox_ = nullptr;
    std::vector<QPushButton*> resultRows_;
    BoundLineEdit* token_ = nullptr;
    QLabel* tokenLink_ = nullptr;
    QLabel* tokenNote_ = nullptr;
    std::vector<BoundLineEdit*> albumFields_;
    QComboBox* source_ = nullptr;
    CaptureCoverRow* coverRow_ = nullptr;
    CaptureLayoutEditor* layoutEditor_ = nullptr;
    std::array<QLabel*, 6> errorLines_ {};
    ErrorPlace errorPlace_ = ErrorPlace::end;
    QCheckBox* confirmation_ = nullptr;
    QPushButton* confirm_ = nullptr;
    QPushButton* save_ = nullptr;
};

} // namespace quorvel
