#pragma once

// The quit guard's alert as a message box.

#include "cd/workflow/cd_import_lifecycle.h"

class QWidget;

namespace quorvel {

// Shows the alert modally over `parent` (may be null).
CDImportQuitGuard::Alert cdQuitMessageBoxAlert(QWidget* parent = nullptr);

} // namespace quorvel
