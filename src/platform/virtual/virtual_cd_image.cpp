/*
 * Turns a CUE sheet and the one BIN file it names into a VirtualDiscImage. The sheet's text is cut
 * into lines and words, parsed into track starts and types, and checked; those starts and the size
 * of the BIN file then give the full TOC. The audio is not loaded: the image carries a generator
 * that holds the BIN file open and reads samples on demand. Sheets and BIN files that do not fit
 * the rules here are refused with VirtualCDImageError, while a read that fails later, inside the
 * generator, throws OpticalProbeError.
 */
#include "platform/virtual/virtual_cd_image.h"

#include "platform/fs_io.h"
#include "platform/optical_types.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>

namespace quorvel {

namespace {

// Comes to 449849. The lead-out lies at the image's sector count, so an image of exactly this many
// sectors still fits: msf() turns 449849 into 99:59:74.
constexpr auto kImageSectorBytes = std::int64_t(kCdRawSectorSize);
// The last address a TOC's minutes can hold (99:59:74, less the 150-sector lead-in).
constexpr std::int64_t kMaxSectors = 99 * 4500 + 59 * 75 + 74 - 150;

std::string quoted(const std::string& text)
{
    return "“" + text + "”";
}

std::string unreadableReason(int error)
{
    if (error == EISDIR)
        return "it is a folder";
    if (error == kNotRegularFileError)
        return "it is not a regular file";
    if (error == EFBIG)
        return "it is too large for a CUE sheet";
    return systemErrorText(error);
}

// `why` is a clause without a full stop, which is added here. Because this never returns,
// parseSheet can use a value right after the check that rejects its absence.
[[noreturn]] void sheetError(const std::string& cuePath, int line, const std::string& why)
{
    throw VirtualCDImageError("The CUE sheet " + quoted(cuePath) + " could not be used: line " + std::to_string(line)
                              + ": " + why + ".");
}

// The lines of a sheet: image makers end them with LF, CRLF or a lone CR (classic Mac tools).
std::vector<std::string> sheetLines(const std::string& text)
{
    // Blank lines are kept as empty strings, so that counting the entries gives the line numbers
    // an editor shows.
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        // CRLF must count as one line end, or each line of such a sheet would be followed by an
        // empty one and the reported line numbers would be wrong.
        start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
    return lines;
}

// The words of a line; a quoted word keeps its blanks.
std::vector<std::string> words(const std::string& line)
{
    std::vector<std::string> result;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
            ++at;
        if (at >= line.size())
            break;
        std::string word;
        if (line[at] == '"') {
            const std::size_t end = line.find('"', at + 1);
            // A quote that is never closed takes the rest of the line. An empty pair of quotes
            // gives an empty word, so callers can't assume a word has text.
            word = line.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
            at = end == std::string::npos ? line.size() : end + 1;
        } else {
            while (at < line.size() && line[at] != ' ' && line[at] != '\t')
                word += line[at++];
        }
        result.push_back(word);
    }
    return result;
}

// Gives the sector counted from the start of the BIN file, without the 150-sector lead-in that
// msf() adds: "03:25:10" is 3 * 4500 + 25 * 75 + 10 = 15385.
std::optional<std::int64_t> sectorFromMSF(const std::string& text)
{
    int minutes = 0, seconds = 0, frames = 0;
    char tail = 0;
    // `tail` catches text left after the frames: "1:02:03x" has eight characters but converts four
    // fields, so it is refused. %2d also accepts a sign, which is why negative values are tested
    // below.
    if (text.size() != 8 || std::sscanf(text.c_str(), "%2d:%2d:%2d%c", &minutes, &seconds, &frames, &tail) != 3)
        return std::nullopt;
    if (minutes < 0 || seconds < 0 || seconds > 59 || frames < 0 || frames > 74)
        return std::nullopt;
    return std::int64_t(minutes) * 4500 + seconds * 75 + frames;
}

// Allowing only one or two digits means std::stoi can neither throw nor overflow; "1" and "01"
// both give 1.
std::optional<int> number(const std::string& text, int lowest, int highest)
{
    if (text.empty() || text.size() > 2 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const int value = std::stoi(text);
    if (value < lowest || value > highest)
        return std::nullopt;
    return value;
}

// `line` is where the TRACK command stood, so that checks made after the whole sheet is read can
// still point to it.
struct SheetTrack {
    int number = 0;
    bool isData = false;
    std::optional<std::int64_t> start; // INDEX 01
    int line = 0;
};

// An empty `binName` means no FILE command has been seen yet, so parseSheet must refuse an empty
// name.
struct Sheet {
    std::string binName;
    std::vector<SheetTrack> tracks;
};

// Works in two steps: each command is checked as its line is read, then the starts are compared
// once the sheet is complete, because a track's INDEX 01 comes after its TRACK line.
Sheet parseSheet(const std::string& cuePath, const std::string& text)
{
    // These are skipped without checking their arguments. As FLAGS is among them, the TOC's
    // control bits depend on the track type alone.
    static const std::set<std::string> ignored = {"REM", "CATALOG", "TITLE", "PERFORMER", "SONGWRITER",
                                                  "ISRC", "FLAGS", "CDTEXTFILE"};
    Sheet sheet;
    int lineNumber = 0;
    for (std::string& line : sheetLines(text)) {
        ++lineNumber;
        // A UTF-8 byte order mark would otherwise stick to the first word and make it an unknown
        // command.
        if (lineNumber == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0)
            line.erase(0, 3);
        const std::vector<std::string> w = words(line);
        if (w.empty() || ignored.count(w[0]))
            continue;
        if (w[0] == "FILE") {
            if (!sheet.binName.empty())
                sheetError(cuePath, lineNumber, "a second FILE; join the tracks into one BIN file");
            if (w.size() != 3 || w[1].empty() || w[2] != "BINARY")
                sheetError(cuePath, lineNumber, "expected FILE \"name.bin\" BINARY");
            sheet.binName = w[1];
        } else if (w[0] == "TRACK") {
            // With a word missing or extra, `n` stays empty and the line is refused before w[1] or
            // w[2] is read below.
            const std::optional<int> n = w.size() == 3 ? number(w[1], 1, 99) : std::nullopt;
            if (sheet.binName.empty())
                sheetError(cuePath, lineNumber, "TRACK before any FILE");
            if (!n)
                sheetError(cuePath, lineNumber, "expected TRACK and a number from 01 to 99 and a type");
            // Numbers must run 1, 2, 3 without gaps, since singleSessionTOC numbers the tracks by
            // their position in the list.
            if (*n != int(sheet.tracks.size()) + 1)
                sheetError(cuePath, lineNumber, "track " + w[1] + " is out of order");
            if (w[2] != "AUDIO" && w[2] != "MODE1/2352" && w[2] != "MODE2/2352")
                sheetError(cuePath, lineNumber, "track type " + w[2]
                                                    + " is not supported (AUDIO, MODE1/2352 or MODE2/2352)");
            sheet.tracks.push_back({*n, w[2] != "AUDIO", std::nullopt, lineNumber});
        } else if (w[0] == "INDEX") {
            const std::optional<int> n = w.size() == 3 ? number(w[1], 0, 99) : std::nullopt;
            const std::optional<std::int64_t> at = w.size() == 3 ? sectorFromMSF(w[2]) : std::nullopt;
            if (sheet.tracks.empty())
                sheetError(cuePath, lineNumber, "INDEX before any TRACK");
            if (!n || !at)
                sheetError(cuePath, lineNumber, "expected INDEX, a number and a time mm:ss:ff");
            // Other indexes are checked for form and then dropped, so sectors between INDEX 00 and
            // INDEX 01 count in the TOC as part of the track before.
            if (*n == 1)
                sheet.tracks.back().start = *at;
        } else if (w[0] == "PREGAP" || w[0] == "POSTGAP") {
            // BIN sectors map one to one to disc addresses; silence missing from the file would
            // shift everything after it.
            sheetError(cuePath, lineNumber, w[0] + " (silence not in the BIN file) is not supported");
        } else {
            // The word is repeated in this message only if it is short, printable ASCII, as the
            // input may not be a text file at all.
            const bool printable = w[0].size() <= 24 && std::all_of(w[0].begin(), w[0].end(), [](char c) {
                return c > ' ' && c < 0x7f;
            });
            sheetError(cuePath, lineNumber, printable ? "unknown command " + w[0] : "unknown command");
        }
    }
    if (sheet.tracks.empty())
        throw VirtualCDImageError("The CUE sheet " + quoted(cuePath) + " lists no track.");
    // Starting at -1 lets the first track begin at sector 0. Strictly rising starts give each
    // track but the last at least one sector; loadCueImage checks the last against the file size.
    std::int64_t previous = -1;
    for (const SheetTrack& track : sheet.tracks) {
        if (!track.start)
            sheetError(cuePath, track.line, "track " + std::to_string(track.number) + " has no INDEX 01");
        if (*track.start <= previous)
            sheetError(cuePath, track.line, "track " + std::to_string(track.number)
                                                + " does not start after the track before it");
        previous = *track.start;
    }
    // Sectors ahead of the first track would belong to no track in the TOC.
    if (sheet.tracks.front().start != 0)
        sheetError(cuePath, sheet.tracks.front().line, "the first track must start at 00:00:00");
    return sheet;
}

// A relative name is resolved against the sheet's folder, not the working directory:
// "/discs/a.cue" with "a.bin" gives "/discs/a.bin".
std::string binPath(const std::string& cuePath, const std::string& name)
{
    if (!name.empty() && name.front() == '/')
        return name;
    const std::size_t slash = cuePath.rfind('/');
    return slash == std::string::npos ? name : cuePath.substr(0, slash + 1) + name;
}

// Appends one 11-byte descriptor of session 1. ADR 1 fills the high half of the second byte and
// the control bits the low half, so a data track gives 0x14.
void putDescriptor(std::vector<std::uint8_t>& toc, int control, int point, std::array<int, 3> p)
{
    const std::uint8_t bytes[11] = {1, std::uint8_t(0x10 | control), 0, std::uint8_t(point), 0, 0, 0, 0,
                                    std::uint8_t(p[0]), std::uint8_t(p[1]), std::uint8_t(p[2])};
    toc.insert(toc.end(), std::begin(bytes), std::end(bytes));
}

// Adds the lead-in before splitting, so sector 0 becomes 00:02:00 and 15385 becomes 03:27:10.
std::array<int, 3> msf(std::int64_t sector)
{
    const std::int64_t v = sector + 150;
    return {int(v / 4500), int(v / 75 % 60), int(v % 75)};
}

} // namespace

// Needs at least one track and as many `isData` entries as starts, since the first and last are
// indexed unchecked. Starts and lead-out are sectors from 0.
std::vector<std::uint8_t> singleSessionTOC(const std::vector<std::int64_t>& trackStarts,
                                           const std::vector<bool>& isData, std::int64_t leadOut)
{
    // The two leading zeros hold the place of the length, which is known only once the descriptors
    // are in; the ones are the first and last session.
    std::vector<std::uint8_t> toc{0, 0, 1, 1};
    const int last = int(trackStarts.size());
    const auto control = [&](int index) { return isData[std::size_t(index)] ? 4 : 0; };
    putDescriptor(toc, control(0), 0xA0, {1, 0, 0});
    putDescriptor(toc, control(last - 1), 0xA1, {last, 0, 0});
    putDescriptor(toc, control(last - 1), 0xA2, msf(leadOut));
    for (int i = 0; i < last; ++i)
        putDescriptor(toc, control(i), i + 1, msf(trackStarts[std::size_t(i)]));
    // The length leaves out its own two bytes. Two tracks make five descriptors, 4 + 5 * 11 = 59
    // bytes, so 57 is stored, high byte first.
    const std::size_t length = toc.size() - 2;
    toc[0] = std::uint8_t(length >> 8);
    toc[1] = std::uint8_t(length & 0xFF);
    return toc;
}

VirtualDiscImage loadCueImage(const std::string& cuePath)
{
    std::string text;
    int error = 0;
    if (!readRegularFile(cuePath.c_str(), kMaxCueSheetBytes, text, error))
        throw VirtualCDImageError("The CUE sheet " + quoted(cuePath) + " could not be read: "
                                  + unreadableReason(error) + ".");
    const Sheet sheet = parseSheet(cuePath, text);

    const std::string bin = binPath(cuePath, sheet.binName);
    // Held through a shared pointer because the generator captures it and std::function copies its
    // closure; copies of the image then read through the same descriptor.
    auto file = std::make_shared<UniqueFd>(openRegularFile(bin.c_str(), error));
    if (!file->isValid())
        throw VirtualCDImageError("The disc image file " + quoted(bin) + " named by " + quoted(cuePath)
                                  + " could not be read: " + unreadableReason(error) + ".");
    // Asks the open descriptor rather than the path, so the size belongs to the very file the
    // generator will read.
    struct stat status{};
    if (::fstat(file->get(), &status) != 0)
        throw VirtualCDImageError("The disc image file " + quoted(bin) + " could not be read: "
                                  + systemErrorText(errno) + ".");
    const std::int64_t bytes = status.st_size;
    if (bytes % kImageSectorBytes != 0)
        throw VirtualCDImageError("The disc image file " + quoted(bin)
                                  + " is not a whole number of 2352-byte CD sectors.");
    const std::int64_t sectors = bytes / kImageSectorBytes;
    if (sectors > kMaxSectors)
        throw VirtualCDImageError("The disc image file " + quoted(bin) + " is longer than a CD can be.");

    std::vector<std::int64_t> starts;
    std::vector<bool> isData;
    for (const SheetTrack& track : sheet.tracks) {
        // A start equal to the sector count would leave the track empty. This also refuses an
        // empty BIN file, as track 1 starts at 0.
        if (*track.start >= sectors)
            throw VirtualCDImageError("Track " + std::to_string(track.number) + " of " + quoted(cuePath)
                                      + " starts after the end of " + quoted(bin) + ".");
        starts.push_back(*track.start);
        isData.push_back(track.isData);
    }
    if (std::find(isData.begin(), isData.end(), false) == isData.end())
        throw VirtualCDImageError("The disc image " + quoted(cuePath) + " holds no audio track.");

    VirtualDiscImage image;
    image.fullTOC = singleSessionTOC(starts, isData, sectors);
    // `samples` stays empty; once `generate` is set, frameCount() answers with this number
    // instead.
    image.generatedFrames = sectors * kCdRawFramesPerSector;
    // Does no clipping, so the requested frames must lie inside the image. A frame is 4 bytes:
    // frame 588 starts at byte 2352, the second sector.
    image.generate = [file, bin](std::int64_t firstFrame, std::span<std::int16_t> samples) {
        std::vector<std::uint8_t> raw(samples.size() * 2);
        int readError = 0;
        const std::size_t got = preadFully(file->get(), raw.data(), raw.size(), off_t(firstFrame * 4), readError);
        // Fewer bytes than asked with no error code, as when the file has shrunk since it was
        // measured, is reported as EIO.
        if (got != raw.size())
            throw OpticalProbeError(OpticalProbeError::posixMessage("Read disc image " + bin,
                                                                    readError != 0 ? readError : EIO));
        // Samples are stored low byte first; building them from bytes gives the same value on any
        // host: 0x34, 0x12 becomes 0x1234.
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = std::int16_t(std::uint16_t(raw[2 * i] | (raw[2 * i + 1] << 8)));
    };
    return image;
}

} // namespace quorvel
