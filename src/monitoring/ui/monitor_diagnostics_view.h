#pragma once

// The service panel's figures: the monitoring engine's rates, drift buffer, rate correction and
// counters, and the last technical error.

#include "monitoring/monitoring_engine.h"

#include <QString>
#include <QWidget>

#include <optional>
#include <utility>
#include <vector>

class QGridLayout;
class QLabel;

namespace quorvel {

struct DiagnosticsRow {
    QString label;
    QString value;
    bool isError = false; // drawn red instead of amber

    bool operator==(const DiagnosticsRow&) const = default;
};

class DiagnosticsView final : public QWidget {
    Q_OBJECT
public:
    // "44100 Hz" for a finite rate above 0, else "—".
    static QString rateText(double sampleRate);
    // "-0 ppm", "12 ppm": no decimals, halves to even.
    static QString rateCorrectionText(double ppm);
    // The rows in order; "LAST ERROR" only with an error.
    static std::vector<DiagnosticsRow> rows(const EngineDiagnostics& diagnostics, const std::optional<QString>& error);

    explicit DiagnosticsView(QWidget* parent = nullptr);

    void setValues(const EngineDiagnostics& diagnostics, const std::optional<QString>& error);
    const std::vector<DiagnosticsRow>& shownRows() const { return shown_; }
    // The value label of a row, for tests.
    QLabel* valueLabel(const QString& rowLabel) const;

private:
    QGridLayout* grid_ = nullptr;
    std::vector<DiagnosticsRow> shown_;
    std::vector<std::pair<QLabel*, QLabel*>> labels_;
};

} // namespace quorvel
