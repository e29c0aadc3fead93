#pragma once

// The content of the "CD Import" window. It tells the model when it is shown or hidden, which
// starts and stops the disc watcher, and shows the model's status.

#include <QWidget>

class QLabel;

namespace quorvel {

class CDImportModel;

class CDImportWindowView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int minimumWidth = 1000;
    static constexpr int minimumHeight = 660;

    CDImportWindowView(CDImportModel& model, bool monitorAutomatically, QWidget* parent = nullptr);

    CDImportModel& model() const { return *model_; }
    bool monitorsAutomatically() const { return monitorAutomatically_; }
    bool showsAdvancedSettings() const { return showsAdvancedSettings_; }
    QLabel* statusLabel() const { return status_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    CDImportModel* model_;
    bool monitorAutomatically_;
    bool showsAdvancedSettings_ = false;
    QLabel* status_ = nullptr;
};

} // namespace quorvel
