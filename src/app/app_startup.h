#pragma once

// The program's start, shared by main and the tests that run the whole application: the
// application's identity (names, desktop entry, icon), its appearance, the audio and CD
// environments chosen by the arguments and the environment, and the application object.

#include "app/audio_backend.h"
#include "app/cd_backend.h"
#include "app/spindrel_app.h"

#include <QString>

#include <functional>
#include <memory>

namespace quorvel {

// The freedesktop application id: the desktop entry's and the icon's name.
inline constexpr const char* kDesktopFileName = "com.marlowick.quorvel";

struct StartOptions {
    AudioBackendKind audio = AudioBackendKind::alsa;
    VirtualCDChoice cd;
    // Shows why the program cannot start; empty: standard error and a message box.
    std::function<void(const QString&)> reportFailure;

    // From argc/argv and the process environment, before Qt sees the arguments.
    static StartOptions fromArguments(int argc, const char* const* argv);
};

// Names the application (no display name: Qt would add it to every window title), its desktop
// entry and its window icon. Needs the QApplication.
void applyApplicationIdentity();

// Everything main does once the QApplication exists, up to the first window: null, with the
// failure reported, when a disc image cannot be used (no drive has been reached then).
// `adjust` may change the services before the application is built (tests).
std::unique_ptr<SpindrelApp> startApplication(const StartOptions& options,
                                              const std::function<void(SpindrelAppServices&)>& adjust = {});

} // namespace quorvel
