#pragma once

// The drive setup of the CD window: the guidance sentence, the online lookup's progress, the
// three-CD marks with "Restart CD Setup" or the check and eject of each CD, and "Check Drive
// Database Again"; and the "Drive &
// verification" settings around it with the manual read offset and the unverified fallback.

#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QToolButton;

namespace quorvel {

class CDImportButton;
class CDImportModel;

class CDImportDriveSetupPanel final : public QWidget {
    Q_OBJECT
public:
    static inline const QString kLookingUp = QStringLiteral("Looking for automatic settings…");

    explicit CDImportDriveSetupPanel(CDImportModel& model, QWidget* parent = nullptr);

    QLabel* detail() const { return detail_; }
    QWidget* lookupRow() const { return lookupRow_; }
    QWidget* calibrationRow() const { return calibrationRow_; }
    // Whether the mark of CD `n` (1…3) is green.
    bool markIsChecked(int n) const;
    CDImportButton* restart() const { return restart_; }
    // "Check This CD", titled "This CD Is Already Checked" once the CD in the drive is among the evidence.
    CDImportButton* checkDisc() const { return checkDisc_; }
    CDImportButton* ejectForNextCheck() const { return ejectForNextCheck_; }
    CDImportButton* checkDatabase() const { return checkDatabase_; }

private:
    void refresh();

    CDImportModel* model_;
    QLabel* detail_ = nullptr;
    QWidget* lookupRow_ = nullptr;
    QWidget* calibrationRow_ = nullptr;
    QLabel* marks_[3] = {};
    CDImportButton* restart_ = nullptr;
    CDImportButton* checkDisc_ = nullptr;
    CDImportButton* ejectForNextCheck_ = nullptr;
    CDImportButton* checkDatabase_ = nullptr;
};

class CDImportVerificationSettings final : public QWidget {
    Q_OBJECT
public:
    static inline const QString kAllowUnverified =
        QStringLiteral("Allow unverified import if the database is unavailable or the CD is absent");

    explicit CDImportVerificationSettings(CDImportModel& model, QWidget* parent = nullptr);

    bool showingAdvanced() const;
    QLabel* title() const { return title_; }
    CDImportDriveSetupPanel* setupPanel() const { return setup_; }
    QToolButton* advanced() const { return advanced_; }
    QWidget* editor() const { return editor_; }
    QLineEdit* offsetField() const { return offset_; }
    // Why the typed offset cannot be applied; hidden while it can.
    QLabel* offsetProblem() const { return offsetProblem_; }
    CDImportButton* applyOverride() const { return apply_; }
    CDImportButton* useAutomatic() const { return automatic_; }
    QLabel* correction() const { return correction_; }
    QCheckBox* allowUnverified() const { return allowUnverified_; }
    QLabel* allowUnverifiedText() const { return allowUnverifiedText_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();

    CDImportModel* model_;
    QLabel* title_ = nullptr;
    CDImportDriveSetupPanel* setup_ = nullptr;
    QToolButton* advanced_ = nullptr;
    QWidget* editor_ = nullptr;
    QLineEdit* offset_ = nullptr;
    QLabel* offsetProblem_ = nullptr;
    CDImportButton* apply_ = nullptr;
    CDImportButton* automatic_ = nullptr;
    QLabel* correction_ = nullptr;
    QCheckBox* allowUnverified_ = nullptr;
    QLabel* allowUnverifiedText_ = nullptr;
};

} // namespace quorvel
