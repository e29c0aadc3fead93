/*
 * Lays out a title and a status line and, when monitorAutomatically_ is set, passes the widget's
 * show and hide events on to the model. The status text is read once at construction and then
 * follows the model's statusChanged signal. The model is not owned here and must outlive the view,
 * since a late hide event can still call it.
 */
#include "cd/import/cd_import_window_view.h"

#include "cd/import/cd_import_model.h"
#include "ui/faceplate/faceplate_background.h"
#include "ui/faceplate/faceplate_painting.h"
#include "ui/faceplate/faceplate_palette.h"
#include "ui/faceplate/faceplate_parts.h"

#include <QLabel>
#include <QVBoxLayout>

namespace quorvel {

CDImportWindowView::CDImportWindowView(CDImportModel& model, bool monitorAutomatically, QWidget* parent)
    : QWidget(parent), model_(&model), monitorAutomatically_(monitorAutomatically)
{
    setMinimumSize(minimumWidth, minimumHeight);
    auto* backdrop = FaceplateBackground::fill(this);

    auto* column = new QVBoxLayout(backdrop);
    column->setContentsMargins(24, 24, 24, 24);
    auto* title = new QLabel(QStringLiteral("CD IMPORT"));
    title->setFont(faceplateFont(15, QFont::DemiBold, FaceplateFontDesign::standard, 1.6));
    setLabelColour(title, FaceplatePalette::cream());
    column->addWidget(title);

    status_ = new QLabel(model.status());
    status_->setWordWrap(true);
    status_->setFont(faceplateFont(12, QFont::Medium));
    setLabelColour(status_, FaceplatePalette::labelGrey());
    column->addWidget(status_);
    column->addStretch(1);

    // The label itself is the receiver, so Qt drops the connection when the label is destroyed.
    connect(&model, &CDImportModel::statusChanged, status_, &QLabel::setText);
}

void CDImportWindowView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (monitorAutomatically_)
        model_->windowShown();
}

void CDImportWindowView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (monitorAutomatically_)
        model_->windowHidden();
}

} // namespace quorvel
