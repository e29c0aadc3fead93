#pragma once

// A CD import on a virtual machine: its jobs over the virtual drives and their readings, and a
// disc put in with a reading that becomes available as a mounted CD would. Header-only: only the
// CD import tests and benchmarks link the CD libraries these use.

#include "cd/core/accurate_rip.h"
#include "cd/core/optical_discovery.h"
#include "cd/workflow/cd_job_runner.h"
#include "platform/virtual/virtual_cd_drive.h"
#include "platform/virtual/virtual_reference_tracks.h"

#include <functional>

namespace quorvel::test {

// AccurateRip as a job asks it: the AccurateRip server (tests point it at the loopback one).
inline CDAccurateRipLookup fetchFromAccurateRip(const OpticalDisc& disc, const CancellationToken& token)
{
    return CDAccurateRipLookup::fetch(disc, token);
}

// Jobs on `system`'s drives, reading the discs through `references`, with `lookUpDisc` for
// AccurateRip and real sleeps.
inline CDJobEnvironment virtualJobEnvironment(VirtualOpticalSystem& system, CDReferenceTrackSource& references,
                                              decltype(CDJobEnvironment::lookUpDisc) lookUpDisc = fetchFromAccurateRip)
{
    CDJobEnvironment environment;
    environment.drives = &system;
    environment.references = &references;
    environment.lookUpDisc = std::move(lookUpDisc);
    environment.sleep = CDJobRunner::sleepFor;
    return environment;
}

// Puts `image` into `drive`, the only drive of `system`, read `readOffset` frames late, and
// publishes the disc's reading for this insertion (read through the same drive, so with its offset).
inline OpticalMedia insertWithReading(VirtualOpticalSystem& system, VirtualCDDrive& drive,
                                      VirtualReferenceTrackSource& references, const VirtualDiscImage& image,
                                      int readOffset = 0)
{
    drive.insert(image);
    drive.setReadOffset(readOffset);
    const OpticalMedia media = opticalDiscovery::discover(system).media.at(0);
    VirtualReferenceDisc reading;
    reading.deviceName = media.bsdName;
    reading.mediaID = media.id;
    reading.tracks = OpticalDisc::parse(image.fullTOC).tracks;
    reading.image = image;
    reading.readOffsetFrames = readOffset;
    references.publish(media, std::move(reading));
    return media;
}

} // namespace quorvel::test
