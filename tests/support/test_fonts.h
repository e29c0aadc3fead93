#pragma once

// The fonts the tests run under. Every test program uses a fontconfig configuration of its own
// that names one default family (DejaVu Sans) and none of the machine's rules, so the families
// a machine happens to have installed do not change what a test sees. Layout tests then set each
// common desktop family in turn as the application font.

#include <QFont>
#include <QString>
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel::test {

// Writes the configuration into `folder` and points FONTCONFIG_FILE at it; call before the
// application object exists. Child processes inherit it.
bool useTestFontConfiguration(const QString& folder);

// A desktop's font: its family and the point size its desktop sets.
struct DesktopFont {
    QString family;
    int pointSize = 11;
};
void PrintTo(const DesktopFont& font, std::ostream* out);

// Qt's own default, KDE's, GNOME's and the common metric-compatible one: what layouts are checked
// under.
std::vector<DesktopFont> desktopFonts();

// Whether `family` is installed (as itself, not a substitute).
bool fontFamilyInstalled(const QString& family);

// "DejaVu Sans" at 9 -> "DejaVuSans9", for parameterised test names and file names.
std::string fontTag(const DesktopFont& font);

// Makes `font` the application font while it lives, then restores the one before. Widgets built
// inside the scope take it.
class ApplicationFontScope {
public:
    explicit ApplicationFontScope(const DesktopFont& font);
    ~ApplicationFontScope();
    ApplicationFontScope(const ApplicationFontScope&) = delete;
    ApplicationFontScope& operator=(const ApplicationFontScope&) = delete;

private:
    QFont previous_;
};

// A layout test run once per desktop font (instantiate it over desktopFonts()); a family that
// is not installed is skipped, saying so.
class DesktopFontTest : public ::testing::TestWithParam<DesktopFont> {
protected:
    void SetUp() override
    {
        if (!fontFamilyInstalled(GetParam().family))
            GTEST_SKIP() << GetParam().family.toStdString() << " is not installed (scripts/install-deps.sh installs it)";
        font_.emplace(GetParam());
    }
    void TearDown() override { font_.reset(); }
    // For screenshot names.
    QString fontName() const { return QString::fromStdString(fontTag(GetParam())); }

private:
    std::optional<ApplicationFontScope> font_;
};

#define QUORVEL_INSTANTIATE_FOR_DESKTOP_FONTS(suite)                                                                   \
    INSTANTIATE_TEST_SUITE_P(DesktopFonts, suite, ::testing::ValuesIn(::quorvel::test::desktopFonts()),               \
        [](const ::testing::TestParamInfo<::quorvel::test::DesktopFont>& info) {                                     \
            return ::quorvel::test::fontTag(info.param);                                                               \
        })

} // namespace quorvel::test
