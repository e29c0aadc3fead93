#pragma once

// The album capture window over a capture model on virtual audio, shown offscreen at 1200 × 800,
// with sides in every state the header tells apart.

#include "capture/ui/capture_workspace_view.h"
#include "capture/workflow/capture_world.h"
#include "support/capture_view_model_test_access.h"
#include "support/faceplate_style_installed.h"
#include "support/https_test_server.h"
#include "support/virtual/virtual_clipboard.h"

#include <QApplication>

#include <memory>

namespace quorvel::test {

// `World` is the capture world or one built on it.
template <typename World>
struct BasicCaptureWorkspaceWindow {
    World world;
    RecordingClipboard clipboard;
    std::unique_ptr<CaptureWorkspaceView> view;

    BasicCaptureWorkspaceWindow()
    {
        view = std::make_unique<CaptureWorkspaceView>(*world.capture, *world.monitor, clipboard);
        view->setAttribute(Qt::WA_DontShowOnScreen);
        view->resize(1200, 800);
        view->show();
        settle();
    }

    void settle()
    {
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
    }

    // A side with a master file of `frames` frames on disk.
    CaptureSide recordedSide(const QString& label, int tracks, bool complete = true, std::int64_t frames = 1000) const
    {
        CaptureSide side = quorvel::testing::sideOf(1, label, tracks);
        const QString path = QStringLiteral("Masters/Side %1.caf").arg(label);
        world.writeMaster(path, static_cast<std::size_t>(frames));
        side.master = quorvel::testing::masterOf(frames, path);
        side.master->isComplete = complete;
        return side;
    }

    // Opens a project of these sides in the model and selects the side at `selected` (none: -1).
    void openSides(std::vector<CaptureSide> sides, int selected = 0)
    {
        CaptureProject project = CaptureWorld::unrecordedProject();
        project.sides = std::move(sides);
        CaptureViewModelTestAccess::setDocument(*world.capture, CaptureDocument {project, world.projectFolder()});
        world.capture->setSelectedSideID(
            selected >= 0 ? std::optional(project.sides[std::size_t(selected)].id) : std::nullopt);
        settle();
    }
};

// The capture world with a loopback Discogs, built before the model that asks it.
struct LoopbackDiscogs {
    HttpsTestServer server;
};
struct DiscogsCaptureWorld : LoopbackDiscogs, CaptureWorld {
    DiscogsCaptureWorld()
        : CaptureWorld(false, [this](CaptureViewModelServices& services) {
            services.discogs = DiscogsEndpoints {server.origin(), server.url(QStringLiteral("/"))};
        })
    {
    }

    // A release of one track on side A, with no cover.
    void answerRelease(std::int64_t id, const QString& title)
    {
        server.respond(QStringLiteral("/releases/%1").arg(id),
            HttpsTestResponse::withBody(200,
                QStringLiteral(R"({"id": %1, "title": "%2", "artists": [{"name": "Fleetwood Mac"}], "year": 1977,
                    "tracklist": [{"position": "A1", "title": "Dreams"}]})")
                    .arg(id)
                    .arg(title)
                    .toUtf8()));
    }
};

using CaptureWorkspaceWindow = BasicCaptureWorkspaceWindow<CaptureWorld>;

struct CaptureWorkspaceFixture : ::testing::Test, CaptureWorkspaceWindow {};

} // namespace quorvel::test
