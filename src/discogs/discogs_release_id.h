#pragma once

// The release ID in what the user typed into a release field.

#include <QString>

#include <cstdint>
#include <optional>

namespace quorvel {

enum class DiscogsReleaseIDRules {
    // A positive decimal number; else the digits after the first "/release/" or "[r" anywhere in
    // the text, on any host and even 0 (the release request refuses 0 later). The album capture's.
    firstReferenceInText,
    // A positive decimal number, a whole "[rN]" with N above 0, or an http(s) release page address
    // on the Discogs web site whose component after "release" starts with a positive ID. The CD's.
    wholeReferenceOnDiscogs,
};

// White space and line breaks around the text are ignored; none for anything else.
std::optional<std::int64_t> parseDiscogsReleaseID(const QString& text, DiscogsReleaseIDRules rules);

} // namespace quorvel
