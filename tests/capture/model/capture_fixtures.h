/*
 * Builds the projects, sides, masters and tracks that the capture tests share, from fixed values
 * alone: no clock, random id or file is involved. The small builders feed the larger ones up to
 * validProject(), and each returns a new value, so a test can change its copy and compare it with
 * a fresh one.
 */
#pragma once

#include "capture/model/capture_project.h"

#include <QTimeZone>

namespace quorvel::testing {

// Stable ids, so that two fixtures built alike compare equal.
inline QUuid idOf(const QString& name)
{
    // A version 5 UUID is a hash of the namespace and the name. Prefixes such as "track " and
    // "side " keep the ids of different kinds apart.
    return QUuid::createUuidV5(QUuid(QStringLiteral("{6ba7b810-9dad-11d1-80b4-00c04fd430c8}")), name);
}

inline CaptureMaster masterOf(std::int64_t frames, const QString& path = QStringLiteral("Masters/Record 1 - Side A - 1F2E3D4C.caf"))
{
    CaptureMaster m;
    m.path = path;
    m.sampleRate = 96000;
    m.bitDepth = 24;
    m.frameCount = frames;
    m.inputDeviceUID = QStringLiteral("hw:CARD=USB/0");
    m.inputChannels = {1, 2};
    m.hardwareFormat = QStringLiteral("2 ch, 96000 Hz, Int32");
    m.clientFormat = QStringLiteral("2 ch, 96000 Hz, Int24 interleaved");
    m.isComplete = true;
    return m;
}

// The record of a 16-bit 44.1 kHz master, the format the tests' CAF fixtures write.
inline CaptureMaster master16(const QString& path, std::int64_t frames)
{
    CaptureMaster m = masterOf(frames, path);
    m.sampleRate = 44100;
    m.bitDepth = 16;
    return m;
}

inline CaptureTrack trackOf(const QString& position, const QString& title)
{
    // The id depends on the position alone, so two tracks at the same position share an id
    // whatever their titles.
    return CaptureTrack{idOf(QStringLiteral("track ") + position), position, title, QString()};
}

inline CaptureSide sideOf(std::int64_t record, const QString& label, int trackCount = 1)
{
    CaptureSide s;
    s.id = idOf(QStringLiteral("side ") + QString::number(record) + label);
    s.record = record;
    s.label = label;
    // Counts from 1: label "A" with two tracks gives A1 and A2. A count of 0 leaves the side
    // without tracks.
    for (int i = 1; i <= trackCount; ++i)
        s.tracks.push_back(trackOf(label + QString::number(i), QStringLiteral("Song ") + QString::number(i)));
    return s;
}

// Two sides on record 1; side A recorded (1000 frames, one boundary, trims),
// with an earlier recording kept.
inline CaptureProject validProject()
{
    CaptureProject p;
    p.id = idOf(QStringLiteral("project"));
    p.createdAt = QDateTime(QDate(2026, 12, 16), QTime(7, 8, 9), QTimeZone::utc());
    p.discogsReleaseID = 249504;
    p.artist = QStringLiteral("AC/DC");
    p.albumArtist = QStringLiteral("AC/DC");
    p.title = QStringLiteral("If You Want Blood");
    p.source = CaptureSource::tape;
    p.date = QStringLiteral("1978");
    p.genres = {QStringLiteral("Rock"), QStringLiteral("Hard Rock")};
    p.labels = QStringLiteral("Atlantic");
    p.edition = QStringLiteral("Reissue");
    p.artworkPath = QStringLiteral("Artwork/5B1E0F7A-9C2D-4E3F-8A1B-2C3D4E5F6A7B.png");
    CaptureSide a = sideOf(1, QStringLiteral("A"), 2);
    a.master = masterOf(1000);
    a.master->interruption = QStringLiteral("The input device disappeared.");
    // The boundary 400 to 500 lies between the trims at 10 and 990, within the 1000 frames.
    a.markers = {CaptureBoundary{400, 500}};
    a.trimStartFrame = 10;
    a.trimEndFrame = 990;
    // The backup has a boundary without length at 300 and only an end trim, 700 of its 800 frames.
    a.recordingBackups = std::vector<CaptureRecordingBackup>{
        CaptureRecordingBackup{masterOf(800, QStringLiteral("Masters/Record 1 - Side A - 00000000.caf")),
                               {CaptureBoundary{300, 300}}, std::nullopt, 700}};
    // Side B has no master, so the project also covers a side not yet recorded.
    p.sides = {a, sideOf(1, QStringLiteral("B"))};
    return p;
}

} // namespace quorvel::testing
