#pragma once

// The CD import's status and log texts in one place: several differ only slightly, and the
// window, the log and the tests must agree on every character.

#include "platform/counted_text.h"

#include <QString>

namespace quorvel::CDImportText {

inline const QString kPreparing = QStringLiteral("Preparing…");
inline const QString kPreparingAudio = QStringLiteral("Preparing audio…");
inline const QString kCancelling = QStringLiteral("Cancelling after the current system call returns…");
// A failed job that was cancelled; nothing of an unfinished import is left behind.
inline const QString kCancelledNothingPublished = QStringLiteral("Cancelled. No incomplete album was published.");
// A job that finished after the cancel request: its result is dropped.
inline const QString kCancelled = QStringLiteral("Cancelled.");
inline const QString kAccessDenied = QStringLiteral(
    "CD access was denied. Allow Quorvel to read the CD drive (membership of the cdrom group, or the "
    "removable-media permission of its Flatpak or Snap), then click Refresh to prepare this CD.");
inline const QString kPreparationPrefix = QStringLiteral("Audio preparation needs attention. ");
inline const QString kPreparationSuffix =
    QStringLiteral(" Select Choose CD… to retry with a folder of this CD’s numbered AIFF tracks.");
inline const QString kNoDisc = QStringLiteral("No audio CD is inserted. Connected drives are checked automatically.");
inline const QString kInsertDisc = QStringLiteral("Insert an audio CD. Connected drives are checked automatically.");
inline const QString kDiscUnchanged = QStringLiteral("Audio ready. This CD has not changed.");
inline const QString kAudioReady =
    QStringLiteral("Audio ready. Identify your CD on Discogs or enter the album details.");
inline const QString kArtworkReady = QStringLiteral("Album artwork ready for FLAC embedding.");
inline QString tracksFound(long long count)
{
    return countedText(count, QStringLiteral("track"), QStringLiteral("tracks"))
        + QStringLiteral(" found. Preparing audio automatically…");
}
// The title a track has until the user or its file names give one.
inline constexpr const char* kDefaultTrackTitleFormat = "Track %02d";
inline const QString kDiscGone = QStringLiteral("The CD changed or disconnected. Stopping the current operation…");
inline const QString kEjecting = QStringLiteral("\nEjecting CD…");
inline const QString kEjected = QStringLiteral("CD ejected.");

// What the eject, or a folder no file manager could show, adds to the summary. A summary of
// several lines ends in a list entry (a failed track, a zero-filled edge), so the sentence gets a
// line of its own rather than joining it.
inline QString afterSummary(const QString& summary, const QString& sentence)
{
    return summary + (summary.contains(QLatin1Char('\n')) ? QLatin1Char('\n') : QLatin1Char(' ')) + sentence;
}
inline const QString kEjectFailed = QStringLiteral("Could not eject the CD; eject it manually. ");
// Ejecting a checked CD so that the next one of the drive setup can go in.
inline const QString kEjectingForNextCheck = QStringLiteral("Ejecting CD for the next setup check…");
inline const QString kNextCheckSuffix =
    QStringLiteral(" of 3 CDs checked. Insert a different commercial audio CD to continue drive setup.");
inline const QString kEjectForNextCheckFailed =
    QStringLiteral("Drive setup is saved. Eject this CD manually, then insert another. ");
inline const QString kReviewForAnotherDisc =
    QStringLiteral("The CD changed while reviewing Discogs. Scan and review it again.");
// %1: the release. An edit made the confirmed release's details fail their check.
inline const QString kDiscogsDetailsChanged = QStringLiteral(
    "The album details no longer match Discogs release %1. Review the release again, or use manual metadata.");
inline const QString kManualMetadata = QStringLiteral("Using manual metadata without a Discogs release association.");
inline const QString kDestinationNotRemembered =
    QStringLiteral("The destination could not be remembered; this import can still proceed.");
inline const QString kOffsetTextInvalid = QStringLiteral(
    "Enter a read offset correction between -2939 and +2939 frames, or restore the drive’s offset, before importing.");
// An import refused for want of AccurateRip, once the user has allowed unverified files.
inline const QString kUnverifiedNowAllowed =
    QStringLiteral("Unverified files are now allowed. Start the import again to continue.");
// Beside the manual offset field: why "Apply Override" cannot take what is typed.
inline const QString kOffsetOutOfRange = QStringLiteral("Outside the allowed range of −2939 to +2939 frames.");
inline const QString kOffsetNotWholeNumber = QStringLiteral("Enter a whole number of frames from −2939 to +2939.");
inline const QString kChangedDuringPanel =
    QStringLiteral("The CD or its settings changed while the panel was open. Check them and try again.");

// Panels.
inline const QString kVolumePanelTitle = QStringLiteral("Choose This CD’s Audio Tracks");
inline const QString kVolumePanelMessage =
    QStringLiteral("Automatic audio preparation could not finish. Select a folder of this CD’s numbered AIFF "
                   "tracks to retry the audio check.");
inline const QString kVolumePanelPrompt = QStringLiteral("Prepare Audio");
inline const QString kArtworkPanelTitle = QStringLiteral("Choose Album Artwork");
inline const QString kDestinationPanelTitle = QStringLiteral("Choose CD Import Destination");
inline const QString kDestinationPanelPrompt = QStringLiteral("Import Here");

inline QString defaultTrackTitle(int number)
{
    return QString::asprintf(kDefaultTrackTitleFormat, number);
}

} // namespace quorvel::CDImportText
