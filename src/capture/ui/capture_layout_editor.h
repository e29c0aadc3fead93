#pragma once

// The metadata sheet's editing sections over the capture model's draft: text fields bound to the
// draft, the cover row of a new project, and the records, sides and tracks editor. Every edit is
// written to the draft at once and the sections redraw from it; widgets of sides and tracks are
// kept by id, so the field being typed in keeps its focus and cursor across redraws.

#include "capture/model/capture_project.h"
#include "ui/faceplate/faceplate_parts.h"

#include <QLineEdit>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace quorvel {

class CaptureViewModel;

// A text field bound to one value of the draft: each edit is written through `write`; `sync()`
// rewrites the text from `read` unless the text already stands for the model's value, so typing
// that the value normalises (a trailing space, an unparsable number) stays in the field.
class BoundLineEdit : public QLineEdit {
    Q_OBJECT
public:
    struct Binding {
        std::function<QString()> read;
        // The text means the model's current value; by default it equals `read()`.
        std::function<bool(const QString&)> shows;
        std::function<void(const QString&)> write;
    };

    BoundLineEdit(const QString& placeholder, Binding binding, QWidget* parent = nullptr);
    void sync();

protected:
    // Return is the field's own: it announces returnPressed (which only the release field answers)
    // and is not passed on to the sheet.
    void keyPressEvent(QKeyEvent* event) override;

private:
    Binding binding_;
};

// "Choose cover image…" or "Replace cover image…" with the thumbnail, or "No cover selected".
class CaptureCoverRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int thumbnailSize = 70;

    explicit CaptureCoverRow(CaptureViewModel& capture, QWidget* parent = nullptr);
    QLabel* thumbnail() const { return thumbnail_; }
    QPushButton* chooseButton() const { return choose_; }
    QLabel* noCoverLabel() const { return noCover_; }
    // Asks for an image; a refusal goes to the model's error and keeps the earlier cover.
    void chooseCover();

private:
    void refresh();

    CaptureViewModel& capture_;
    QLabel* thumbnail_ = nullptr;
    QPushButton* choose_ = nullptr;
    QLabel* noCover_ = nullptr;
};

class CaptureTrackRow : public QWidget {
    Q_OBJECT
public:
    CaptureTrackRow(CaptureViewModel& capture, QUuid sideID, QUuid trackID, QWidget* parent = nullptr);
    const QUuid& trackID() const { return trackID_; }
    BoundLineEdit* positionField() const { return position_; }
    BoundLineEdit* titleField() const { return title_; }
    BoundLineEdit* artistField() const { return artist_; }
    QToolButton* menuButton() const { return menuButton_; }
    void sync();

signals:
    void menuRequested(const QUuid& sideID, const QUuid& trackID, const QPoint& globalPosition);

private:
    QUuid sideID_;
    QUuid trackID_;
    BoundLineEdit* position_ = nullptr;
    BoundLineEdit* title_ = nullptr;
    BoundLineEdit* artist_ = nullptr;
    QToolButton* menuButton_ = nullptr;
};

class CaptureSideCard : public FaceplatePanel {
    Q_OBJECT
public:
    CaptureSideCard(CaptureViewModel& capture, QUuid sideID, QWidget* parent = nullptr);
    const QUuid& sideID() const { return sideID_; }
    BoundLineEdit* recordField() const { return record_; }
    BoundLineEdit* labelField() const { return label_; }
    QLabel* trackCountLabel() const { return count_; }
    QToolButton* trashButton() const { return trash_; }
    QPushButton* addTrackButton() const { return addTrack_; }
    // The rows in the side's track order.
    std::vector<CaptureTrackRow*> trackRows() const;
    // Redraws from the side as the draft holds it now.
    void sync(const CaptureSide& side);

signals:
    void menuRequested(const QUuid& sideID, const QUuid& trackID, const QPoint& globalPosition);

private:
    CaptureViewModel& capture_;
    QUuid sideID_;
    BoundLineEdit* record_ = nullptr;
    BoundLineEdit* label_ = nullptr;
    QLabel* count_ = nullptr;
    QToolButton* trash_ = nullptr;
    QVBoxLayout* rows_ = nullptr;
    QPushButton* addTrack_ = nullptr;
    std::map<QUuid, CaptureTrackRow*> rowByID_;
    std::vector<CaptureTrackRow*> order_;
};

class CaptureLayoutEditor : public QWidget {
    Q_OBJECT
public:
    static inline const QString kHelp = QStringLiteral(
        "Move a track to another side using its destination menu. Captured side masters stay attached to "
        "their original side.");

    explicit CaptureLayoutEditor(CaptureViewModel& capture, QWidget* parent = nullptr);
    QLabel* warningLabel() const { return warning_; }
    QLabel* helpLabel() const { return help_; }
    QPushButton* addSideButton() const { return addSide_; }
    std::vector<CaptureSideCard*> sideCards() const { return order_; }

    // The track's menu as the draft stands now; each item's data says what it does.
    std::unique_ptr<QMenu> makeTrackMenu(const QUuid& sideID, const QUuid& trackID) const;
    // Carries out a chosen item of that menu on the draft as it is now.
    void applyTrackMenuChoice(const QUuid& sideID, const QUuid& trackID, const QAction& chosen);

private:
    void sync();
    void showTrackMenu(const QUuid& sideID, const QUuid& trackID, const QPoint& globalPosition);

    CaptureViewModel& capture_;
    QLabel* warning_ = nullptr;
    QLabel* help_ = nullptr;
    QVBoxLayout* cards_ = nullptr;
    QPushButton* addSide_ = nullptr;
    std::map<QUuid, CaptureSideCard*> cardByID_;
    std::vector<CaptureSideCard*> order_;
};

// Applies `change` to a copy of the draft and publishes it when the change reports one.
void editDraft(CaptureViewModel& capture, const std::function<bool(CaptureProject&)>& change);

// A theme icon with our own drawing where the theme has none.
QIcon themeIcon(const char* name, FaceplateSymbol fallback, const QColor& colour);

} // namespace quorvel
