/*
 * Gives a test run fixed font matching through a fontconfig file, and lets layout tests repeat
 * under several desktop fonts. The configuration has to be in place before QApplication loads
 * fonts. After that desktopFonts() supplies the test parameters, fontFamilyInstalled() tells
 * whether one can run, fontTag() names it, and ApplicationFontScope applies it for the length of
 * the test.
 */
#include "support/test_fonts.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>

namespace quorvel::test {

namespace {

// The system's font folders and caches (anything new is cached in the run's own folder), no
// rules of the machine's: every generic name and
// anything unknown comes out as DejaVu Sans (DejaVu Sans Mono for monospace).
constexpr char kFontConfiguration[] = R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <dir>/usr/share/fonts</dir>
  <dir>/usr/local/share/fonts</dir>
  <cachedir prefix="xdg">fontconfig</cachedir>
  <cachedir>/var/cache/fontconfig</cachedir>
  <match target="pattern">
    <test qual="all" name="family" compare="not_eq"><string>sans-serif</string></test>
    <test qual="all" name="family" compare="not_eq"><string>serif</string></test>
    <test qual="all" name="family" compare="not_eq"><string>monospace</string></test>
    <edit name="family" mode="append_last"><string>sans-serif</string></edit>
  </match>
  <alias binding="same"><family>Sans Serif</family><accept><family>sans-serif</family></accept></alias>
  <alias binding="same"><family>sans</family><accept><family>sans-serif</family></accept></alias>
  <alias binding="same"><family>system-ui</family><accept><family>sans-serif</family></accept></alias>
  <alias binding="same"><family>Serif</family><accept><family>serif</family></accept></alias>
  <alias binding="same"><family>Monospace</family><accept><family>monospace</family></accept></alias>
  <alias binding="same"><family>mono</family><accept><family>monospace</family></accept></alias>
  <alias binding="same"><family>sans-serif</family><prefer><family>DejaVu Sans</family></prefer></alias>
  <alias binding="same"><family>serif</family><prefer><family>DejaVu Sans</family></prefer></alias>
  <alias binding="same"><family>monospace</family><prefer><family>DejaVu Sans Mono</family></prefer></alias>
</fontconfig>
)";

} // namespace

// FONTCONFIG_FILE is set only as the last step, so a false return leaves the environment as it
// was.
bool useTestFontConfiguration(const QString& folder)
{
    if (!QDir().mkpath(folder))
        return false;
    const QString path = QDir(folder).filePath(QStringLiteral("fonts.conf"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // sizeof counts the literal's terminating NUL, which must not end up in the XML.
    const qint64 size = qint64(sizeof kFontConfiguration) - 1;
    if (file.write(kFontConfiguration, size) != size)
        return false;
    // Closing flushes QFile's buffer, so the text is on disk before the variable names the file.
    file.close();
    qputenv("FONTCONFIG_FILE", QFile::encodeName(path));
    return true;
}

std::vector<DesktopFont> desktopFonts()
{
    return {{QStringLiteral("DejaVu Sans"), 9}, {QStringLiteral("Noto Sans"), 10}, {QStringLiteral("Cantarell"), 11},
        {QStringLiteral("Liberation Sans"), 11}};
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in DesktopFont's
// namespace. It prints, for example, "Noto Sans 10 pt".
void PrintTo(const DesktopFont& font, std::ostream* out)
{
    *out << font.family.toStdString() << ' ' << font.pointSize << " pt";
}

bool fontFamilyInstalled(const QString& family)
{
    // QFontInfo reports the font actually matched: a missing family resolves to a substitute such
    // as DejaVu Sans, so the names differ and the result is false.
    return QFontDatabase::hasFamily(family) && QFontInfo(QFont(family)).family() == family;
}

std::string fontTag(const DesktopFont& font)
{
    QString tag = font.family;
    // GoogleTest parameter names may not hold spaces: "Noto Sans" at 10 becomes "NotoSans10".
    tag.remove(QLatin1Char(' '));
    return (tag + QString::number(font.pointSize)).toStdString();
}

// previous_ is copied before the body replaces the font. Nested scopes must end in reverse order,
// or the wrong font is left in place.
ApplicationFontScope::ApplicationFontScope(const DesktopFont& font) : previous_(QApplication::font())
{
    QApplication::setFont(QFont(font.family, font.pointSize));
}

ApplicationFontScope::~ApplicationFontScope()
{
    QApplication::setFont(previous_);
}

} // namespace quorvel::test
