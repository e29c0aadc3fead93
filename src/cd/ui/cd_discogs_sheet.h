#pragma once

// The window-modal sheet in which the user identifies the inserted CD on Discogs: search mode
// (a known release, or a search by artist and album) while the lookup holds no review, review
// mode (the review editor and the confirmation) while it does. It is the view of one lookup it
// is handed and starts no work of its own; a confirmed review goes to `onApply`, and only then
// does the sheet close.
// Return in the release field fetches the release, as "Fetch Release" does; in its other fields it
// does nothing. Escape cancels.

#include "cd/workflow/cd_discogs_lookup.h"

#include <QDialog>
#include <QPointer>
#include <QRect>
#include <QSize>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QProgressBar;
class QStackedWidget;
class QVBoxLayout;

namespace quorvel {

class CDDiscogsReviewEditor;
class CDImportButton;

class CDDiscogsSheet final : public QDialog {
    Q_OBJECT
public:
    using Apply = CDDiscogsLookup::Apply;
    static inline const QString kDeveloperSettings = QStringLiteral("https://www.discogs.com/settings/developers");

    // `onApply` gets a confirmed review and throws its refusal; the lookup shows it.
    CDDiscogsSheet(CDDiscogsLookup& lookup, Apply onApply, QWidget* parent = nullptr);
    ~CDDiscogsSheet() override;

    // From the visible screen area: width − 70 within 900…1040, height − 80 within 620…800.
    static QSize sheetSize(const std::optional<QRect>& visibleFrame);

    CDDiscogsLookup& lookup() const { return *lookup_; }
    bool isReviewMode() const;
    bool canConfirm() const;

    void cancel();
    void cancelRequest();
    void chooseAnotherRelease();
    void confirm();

    // Parts, for tests.
    QLabel* titleLabel() const { return title_; }
    QLabel* messageLabel() const { return message_; }
    QProgressBar* progress() const { return progress_; }
    CDImportButton* button(const QString& title) const; // the first visible-or-not button so titled
    QLineEdit* searchField(const QString& placeholder) const;
    QWidget* searchPane() const { return searchPane_; }
    CDDiscogsReviewEditor* editor() const { return editor_; }
    QList<CDImportButton*> resultButtons() const;
    QLabel* tokenLink() const { return tokenLink_; }
    QLabel* tokenNote() const { return tokenNote_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void done(int result) override;

private:
    QWidget* buildSearchPane();
    void refreshMode();
    void refreshBusy();
    void refreshResults();
    void refreshFooter();
    // The lookup's failure, else its message, in one line.
    void refreshMessage();
    // Where the token is kept: the keyring, or this run's memory where none runs.
    void refreshTokenNote();
    // After a mode change, the new mode's first control; after a request, the control that had the
    // focus when it began (disabling the mode's content took it away). Shown, once nothing runs.
    void placeFocus();

    // Its owner may drop it while a closing sheet waits for deletion.
    QPointer<CDDiscogsLookup> lookup_;
    Apply onApply_;
    std::optional<CDDiscogsReview> lastShownReview_;
    bool showsReviewMode_ = false;
    bool modeChanged_ = false;
    QPointer<QWidget> focusBeforeBusy_;

    QLabel* title_ = nullptr;
    QProgressBar* progress_ = nullptr;
    CDImportButton* cancelRequest_ = nullptr;
    QStackedWidget* modes_ = nullptr;
    QWidget* searchPane_ = nullptr;
    CDDiscogsReviewEditor* editor_ = nullptr;
    QLabel* message_ = nullptr;
    CDImportButton* cancel_ = nullptr;
    CDImportButton* chooseAnother_ = nullptr;
    CDImportButton* confirm_ = nullptr;
    QLineEdit* releaseField_ = nullptr;
    QLineEdit* artistField_ = nullptr;
    QLineEdit* albumField_ = nullptr;
    QLineEdit* tokenField_ = nullptr;
    QLabel* tokenLink_ = nullptr;
    QLabel* tokenNote_ = nullptr;
    QWidget* resultsList_ = nullptr;
    QVBoxLayout* resultsLayout_ = nullptr;
};

} // namespace quorvel
