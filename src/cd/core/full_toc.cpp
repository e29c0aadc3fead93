/*
 * Turns the raw full TOC of a disc into a list of tracks with half-open sector ranges, and
 * converts tracks to and from JSON. Parsing first collects track starts, session bounds and
 * lead-outs from the descriptors in whatever order they come, then checks the sessions one by one
 * and derives each track's end. Anything inconsistent throws OpticalProbeError, so a returned disc
 * has passed all these checks.
 */
#include "cd/core/full_toc.h"

#include <algorithm>
#include <map>
#include <set>

namespace quorvel {

namespace {

// Two seconds at 75 frames per second: MSF 00:02:00 is sector 0.
constexpr std::int64_t kPregapSectors = 150;

struct Address {
    int number = 0;
    int session = 0;
    std::uint8_t control = 0;
    std::int64_t sector = 0;
};

[[noreturn]] void fail(const char* message) { throw OpticalProbeError(message); }

} // namespace

std::int64_t OpticalDisc::sectorFromMSF(std::uint8_t minutes, std::uint8_t seconds, std::uint8_t frames)
{
    if (seconds > 59 || frames > 74)
        fail("The disc TOC contains an invalid MSF address.");
    // A minute is 60 × 75 = 4500 frames. For example, 01:00:00 gives 4500, which becomes sector
    // 4350 once the pregap is taken off.
    const std::int64_t value = std::int64_t(minutes) * 4500 + std::int64_t(seconds) * 75 + frames;
    if (value < kPregapSectors)
        fail("A track address precedes the supported program area.");
    return value - kPregapSectors;
}

OpticalDisc OpticalDisc::parse(const std::uint8_t* bytes, std::size_t count)
{
    if (count < 4 || bytes == nullptr)
        fail("The disc TOC header is truncated.");
    // The big-endian length leaves out its own two bytes but includes the two session numbers,
    // hence the remainder of 2 after the 11-byte descriptors. One descriptor gives length 13 and
    // 15 bytes in all.
    const std::size_t length = (std::size_t(bytes[0]) << 8) | bytes[1];
    const int first = bytes[2];
    const int last = bytes[3];
    if (length < 2 || count < length + 2 || length % 11 != 2 || first == 0 || last < first)
        fail("The disc TOC has an invalid length or session range.");

    OpticalDisc disc;
    // Bytes beyond the declared length are left out of the stored copy.
    disc.rawTOC.assign(bytes, bytes + length + 2);

    std::vector<Address> addresses;
    std::set<int> seen;
    std::map<int, int> firstTrack, lastTrack;
    std::map<int, std::int64_t> leadOut;

    for (std::size_t p = 4; p < length + 2; p += 11) {
        const std::uint8_t* d = bytes + p;
        if ((d[1] >> 4) != 1)
            continue; // only ADR 1 positions are track data
        // Checked only for descriptors that passed the ADR filter, so skipped ones cannot reject
        // the disc.
        const int session = d[0];
        if (session < first || session > last)
            fail("A TOC descriptor is outside the declared session range.");
        const int point = d[3];
        if (point >= 1 && point <= 99) {
            if (!seen.insert(point).second)
                fail("The disc TOC repeats a track number.");
            addresses.push_back({point, session, std::uint8_t(d[1] & 0x0F), sectorFromMSF(d[8], d[9], d[10])});
        } else if (point == 0xA0 || point == 0xA1) {
            // For these two points the minute byte holds a track number, not a time: A0 gives the
            // session's first track, A1 its last.
            auto& table = point == 0xA0 ? firstTrack : lastTrack;
            if (d[8] < 1 || d[8] > 99 || table.count(session) != 0)
                fail("The disc TOC contains invalid or duplicate session bounds.");
            table[session] = d[8];
        } else if (point == 0xA2) {
            if (leadOut.count(session) != 0)
                fail("The disc TOC repeats a session lead-out.");
            leadOut[session] = sectorFromMSF(d[8], d[9], d[10]);
        }
    }
    if (addresses.empty())
        fail("The disc TOC contains no supported tracks.");

    std::sort(addresses.begin(), addresses.end(),
              [](const Address& a, const Address& b) { return a.number < b.number; });

    // These starting values let the first session begin at sector 0 and with any track number from
    // 1.
    std::int64_t previousLeadOut = -1;
    int previousLastTrack = 0;
    for (int s = first; s <= last; ++s) {
        std::vector<Address> session;
        for (const Address& a : addresses)
            if (a.session == s)
                session.push_back(a);
        const auto a = firstTrack.find(s);
        const auto b = lastTrack.find(s);
        const auto out = leadOut.find(s);
        // The order of the tests matters: each iterator is compared with end() before it is
        // dereferenced. The loop and the test after it rely on sound in the same way, so front()
        // is never called on an empty session.
        bool sound = a != firstTrack.end() && b != lastTrack.end() && b->second >= a->second
            && out != leadOut.end() && !session.empty()
            && session.size() == std::size_t(b->second - a->second + 1);
        for (std::size_t i = 0; sound && i < session.size(); ++i)
            sound = session[i].number == a->second + int(i);
        // A session may start exactly at the previous lead-out but not before it, and its track
        // numbers must lie above those already used.
        sound = sound && session.front().sector >= previousLeadOut && previousLastTrack < session.front().number;
        if (!sound)
            fail("The disc TOC has missing tracks, missing lead-outs, or overlapping sessions.");

        for (std::size_t i = 0; i < session.size(); ++i) {
            // A track ends where the next one of its session starts, and the last at the session's
            // lead-out, so the gap between sessions belongs to no track. Starts at 0 and 1000 with
            // lead-out 3000 give 0 to 1000 and 1000 to 3000, ends excluded.
            const std::int64_t end = i + 1 < session.size() ? session[i + 1].sector : out->second;
            if (session[i].sector >= end)
                fail("The disc TOC contains empty or reversed track ranges.");
            disc.tracks.push_back({session[i].number, s, session[i].control, session[i].sector, end});
        }
        previousLastTrack = b->second;
        previousLeadOut = out->second;
    }
    return disc;
}

QJsonObject opticalTrackToJson(const OpticalTrack& track)
{
    return QJsonObject{{"number", track.number},
                       {"session", track.session},
                       {"control", int(track.control)},
                       {"startSector", qint64(track.startSector)},
                       {"endSector", qint64(track.endSector)}};
}

OpticalTrack opticalTrackFromJson(const QJsonObject& object)
{
    // Missing or wrongly typed values become 0, so a caller that needs a usable track must check
    // the result.
    OpticalTrack track;
    track.number = object.value("number").toInt();
    track.session = object.value("session").toInt();
    track.control = std::uint8_t(object.value("control").toInt());
    track.startSector = object.value("startSector").toInteger();
    track.endSector = object.value("endSector").toInteger();
    return track;
}

} // namespace quorvel
