/*
 * Finds a release ID in typed text. A plain positive number is accepted at once under either rule;
 * other text goes to the one search that the caller's rule selects, and both searches leave the
 * conversion of the digits to parseDecimalInt64.
 */
#include "discogs/discogs_release_id.h"

#include "platform/discogs_text.h"

#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

namespace quorvel {

namespace {

// Lets an absent number stay absent and turns zero and negative ones into absent.
std::optional<std::int64_t> positive(std::optional<std::int64_t> number)
{
    return number && *number > 0 ? number : std::nullopt;
}

std::optional<std::int64_t> firstReferenceInText(const QString& trimmed)
{
    // Not anchored, so the digits end where the run ends: "see /release/123-Title" gives 123. Only
    // the first match counts; if its number can't be parsed, later ones aren't tried.
    static const QRegularExpression reference(QStringLiteral("(?:/release/|\\[r)([0-9]+)"));
    const QRegularExpressionMatch match = reference.match(trimmed);
    if (!match.hasMatch())
        return std::nullopt;
    return parseDecimalInt64(match.capturedView(1));
}

// An exact comparison: the caller lowers the case first, and other subdomains are refused.
bool isDiscogsWebHost(const QString& host)
{
    return host == QLatin1String("discogs.com") || host == QLatin1String("www.discogs.com");
}

std::optional<std::int64_t> wholeReferenceOnDiscogs(const QString& trimmed)
{
    static const QRegularExpression bracketed(QStringLiteral("\\A\\[r[0-9]+\\]\\z"));
    if (bracketed.match(trimmed).hasMatch()) {
        // An out-of-range number goes on to the address rules (which it never satisfies).
        if (const auto id = positive(parseDecimalInt64(QStringView(trimmed).mid(2, trimmed.size() - 3))))
            return id;
    }

    // The address needs its scheme: in "discogs.com/release/1" everything is path, the host is
    // empty and the text is refused.
    const QUrl url(trimmed, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || !isDiscogsWebHost(url.host().toLower())
        || (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        return std::nullopt;
    // Any leading components are allowed: "/de/release/123-Title" splits into "de", "release" and
    // "123-Title". The first "release", in lower case, is the one that counts.
    const QStringList components = url.path(QUrl::FullyDecoded).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const qsizetype release = components.indexOf(QStringLiteral("release"));
    if (release < 0 || release + 1 >= components.size())
        return std::nullopt;
    const QString& next = components[release + 1];
    qsizetype digits = 0;
    // Stops at the first character that isn't a number, so "123-Title" hands on "123".
    while (digits < next.size() && next[digits].isNumber())
        ++digits;
    return positive(parseDecimalInt64(QStringView(next).left(digits)));
}

} // namespace

std::optional<std::int64_t> parseDiscogsReleaseID(const QString& text, DiscogsReleaseIDRules rules)
{
    const QString trimmed = text.trimmed();
    // A plain "0" isn't taken here and holds no reference either, so it ends as none under both
    // rules.
    if (const auto id = positive(parseDecimalInt64(trimmed)))
        return id;
    switch (rules) {
    case DiscogsReleaseIDRules::firstReferenceInText: return firstReferenceInText(trimmed);
    case DiscogsReleaseIDRules::wholeReferenceOnDiscogs: return wholeReferenceOnDiscogs(trimmed);
    }
    return std::nullopt;
}

} // namespace quorvel
