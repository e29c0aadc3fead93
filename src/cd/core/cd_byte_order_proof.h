#pragma once

// Proving the byte order of a drive's raw reads where the program has no audio-CD volume
// to compare with: from AccurateRip's checksums, from a folder of the disc's tracks the
// user chose, or — only when the user allows unverified files — from how the audio looks.

#include "cd/core/accurate_rip.h"
#include "cd/core/cd_drive_offset.h"
#include "cd/core/cd_pcm_confirmation.h"
#include "cd/core/native_cd_source.h"
#include "platform/cancellation.h"
#include "platform/cd_reference_tracks.h"

#include <optional>

namespace quorvel {

namespace CDByteOrderProof {

// What the proof may use.
struct Evidence {
    // The disc's AccurateRip outcome; only a found one is used.
    const CDAccurateRipLookup* lookup = nullptr;
    // The drive's read-offset correction, needed to reproduce AccurateRip's checksums.
    std::optional<CDDriveOffset> offset;
    // Track files the user chose as a reference (an exact comparison).
    CDReferenceTracks* referenceFolder = nullptr;
    // The user accepts an order decided from the audio alone.
    bool allowUnverified = false;
};

// The sentence of a refusal when nothing exact is at hand.
inline constexpr const char* kNoExactReference =
    "The byte order of this drive's reads cannot be proved: AccurateRip has no usable record of this CD and no "
    "reference folder was chosen. Choose a folder of this CD's numbered AIFF tracks as the reference, or allow "
    "unverified files to decide the byte order statistically.";

// The sentence when AccurateRip knows the disc but its sums settle no track.
inline constexpr const char* kAccurateRipDidNotProve =
    "AccurateRip's checksums did not prove the byte order: no listed track matched a record of confidence 2 or "
    "more in exactly one byte order. Check the drive's read offset, choose a folder of this CD's numbered AIFF "
    "tracks as the reference, or allow unverified files to decide the byte order statistically.";

// The proof, tried in this order: the reference folder (its errors are thrown: a folder
// that does not match is never passed over), AccurateRip, and, when allowed, the
// statistical decision. Throws OpticalProbeError (kNoExactReference when nothing exact
// could prove it and unverified files are not allowed), the source's errors and
// CancellationError.
CDPCMConfirmation prove(CDSectorSource& source, const Evidence& evidence, const CancellationToken& token = {});

// Reads whole tracks that AccurateRip lists at confidence 2 or more (the shortest first, at
// most three) through the offset correction and computes their v1 and v2 checksums in both
// byte orders; a match in exactly one order proves it. Throws OpticalProbeError when no
// track does.
CDPCMConfirmation proveByAccurateRip(CDSectorSource& source, const CDAccurateRipLookup& lookup,
                                     const CDDriveOffset& offset, const CancellationToken& token = {});

// Compares `referenceFolder` with the first stereo audio track it holds a file for.
CDPCMConfirmation proveByReferenceFolder(CDSectorSource& source, CDReferenceTracks& referenceFolder,
                                         const CancellationToken& token = {});

// Decides from one second of every stereo audio track which order gives the smoother
// audio; throws OpticalProbeError unless one order is clearly smoother. Never a proof: the
// record's method says CDPCMConfirmation::kStatisticalNotProven.
CDPCMConfirmation decideStatistically(CDSectorSource& source, const CancellationToken& token = {});

// The roughness of interleaved stereo samples: the energy of the sample-to-sample steps
// over the energy of the samples (about 2 for white noise, near 0 for smooth audio);
// absent for silence.
std::optional<double> roughness(std::span<const std::int32_t> samples);

} // namespace CDByteOrderProof

} // namespace quorvel
