#include "capture/ui/capture_workspace_view.h"

#include "capture/workflow/capture_view_model.h"
#include "ui/faceplate/faceplate_background.h"
#include "ui/faceplate/faceplate_painting.h"
#include "ui/faceplate/faceplate_palette.h"
#include "ui/faceplate/faceplate_parts.h"

#include <QLabel>
#include <QVBoxLayout>

namespace quorvel {

CaptureWorkspaceView::CaptureWorkspaceView(CaptureViewModel& capture, MonitorViewModel& monitor, QWidget* parent)
    : QWidget(parent), capture_(&capture), monitor_(&monitor)
{
    setMinimumSize(minimumWidth, minimumHeight);
    auto* backdrop = FaceplateBackground::fill(this);

    auto* column = new QVBoxLayout(backdrop);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(10);
    auto* title = new QLabel(QStringLiteral("ALBUM CAPTURE"));
    title->setFont(faceplateFont(15, QFont::DemiBold, FaceplateFontDesign::standard, 1.6));
    setLabelColour(title, FaceplatePalette::cream());
    column->addWidget(title);

    project_ = new QLabel;
    project_->setFont(faceplateFont(12, QFont::Medium));
    setLabelColour(project_, FaceplatePalette::labelGrey());
    column->addWidget(project_);

    error_ = new QLabel;
    error_->setWordWrap(true);
    error_->setFont(faceplateFont(11, QFont::Medium));
    setLabelColour(error_, FaceplatePalette::red());
    column->addWidget(error_);
    column->addStretch(1);

    connect(&capture, &CaptureViewModel::documentChanged, this, &CaptureWorkspaceView::refresh);
    connect(&capture, &CaptureViewModel::errorChanged, this, &CaptureWorkspaceView::refresh);
    connect(&capture, &CaptureViewModel::showsNewProjectChanged, this, &CaptureWorkspaceView::refresh);
    refresh();
}

void CaptureWorkspaceView::refresh()
{
    if (const auto& document = capture_->document()) {
        const auto& project = document->project;
        project_->setText(project.artist.isEmpty() ? project.title
                                                   : project.artist + QStringLiteral(" — ") + project.title);
    } else if (capture_->showsNewProject()) {
        project_->setText(QStringLiteral("New project"));
    } else {
        project_->setText(QStringLiteral("No project open."));
    }
    error_->setText(capture_->error().value_or(QString()));
    error_->setVisible(capture_->error().has_value());
}

} // namespace quorvel
