#pragma once

// The bottom of the CD window: the status row (lamp, status text, the progress of an import or
// of a drive setup check with its clock, the percentage or a spinner) and the action bar (Copy
// Report, Show Export, the note, Cancel or the import button).

#include <QDateTime>
#include <QWidget>

#include <functional>

class QLabel;
class QProgressBar;
class QScrollArea;
class QTimer;

namespace quorvel {

class CDImportButton;
class CDImportModel;

class CDImportStatusRow final : public QWidget {
    Q_OBJECT
public:
    // The elapsed clock reads `now`; empty: the system's wall clock.
    CDImportStatusRow(CDImportModel& model, std::function<QDateTime()> now, QWidget* parent = nullptr);

    QColor lampColour() const { return lamp_; }
    QLabel* statusText() const { return status_; }
    QScrollArea* summaryScroll() const { return scroll_; }
    QProgressBar* progressBar() const { return bar_; }
    QLabel* elapsedClock() const { return clock_; }
    QLabel* percentage() const { return percent_; }
    QProgressBar* spinner() const { return spinner_; }

    // The height each line of the status text takes; a scrolling summary shows and scrolls whole
    // lines of it.
    int summaryLinePitch() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private Q_SLOTS:
    // Scrolls the summary, by whole lines, to the line holding the caret the keys moved (`caret`
    // in the text's coordinates).
    void followCaret(const QRectF& caret);

private:
    void refresh();
    void tick();

    CDImportModel* model_;
    std::function<QDateTime()> now_;
    QColor lamp_;
    QWidget* lampView_ = nullptr;
    QLabel* status_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QLabel* clock_ = nullptr;
    QTimer* clockTimer_ = nullptr;
    QLabel* percent_ = nullptr;
    QProgressBar* spinner_ = nullptr;
    bool scrollsToEnd_ = false;
};

class CDImportActionBar final : public QWidget {
    Q_OBJECT
public:
    static inline const QString kContinuesNote = QStringLiteral("The CD operation continues if this window closes.");

    explicit CDImportActionBar(CDImportModel& model, QWidget* parent = nullptr);

    CDImportButton* copyReport() const { return copy_; }
    CDImportButton* showExport() const { return reveal_; }
    CDImportButton* cancel() const { return cancel_; }
    CDImportButton* importButton() const { return import_; }
    QLabel* note() const { return note_; }

private:
    void refresh();

    CDImportModel* model_;
    CDImportButton* copy_ = nullptr;
    CDImportButton* reveal_ = nullptr;
    QLabel* note_ = nullptr;
    CDImportButton* cancel_ = nullptr;
    CDImportButton* import_ = nullptr;
};

} // namespace quorvel
