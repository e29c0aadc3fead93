#include "capture/waveform/waveform_scene.h"

#include "capture/model/capture_fixtures.h"
#include "ui/faceplate/faceplate_painting.h"
#include "ui/faceplate/faceplate_palette.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

using namespace quorvel;
using quorvel::testing::masterOf;
using quorvel::testing::sideOf;

namespace {

// 40 000 frames over 400 × 200 points: 100 frames a point.
WaveformScene sampleScene()
{
    WaveformScene s;
    s.side = sideOf(1, QStringLiteral("A"), 2);
    s.side.master = masterOf(40'000);
    s.side.trimStartFrame = 4000;  // x 40
    s.side.trimEndFrame = 36'000;  // x 360
    s.side.markers = {{12'000, 16'000}}; // end x 120, start x 160
    s.visible = {0, 40'000};
    s.playhead = 24'000;             // x 240
    s.selection = FrameRegion {28'000, 32'000}; // x 280 … 320
    s.width = 400;
    s.height = 200;
    return s;
}

// A steady envelope at half scale: y from 55 to 145 at a height of 200.
WaveformDrawing halfScale(FrameRegion range, std::size_t peaks)
{
    return WaveformDrawing(range, std::max<std::int64_t>((range.upper - range.lower) / std::int64_t(peaks), 1),
        std::vector<WaveformPeak>(peaks, WaveformPeak {-0.5f, 0.5f}));
}

QImage render(const WaveformScene& scene, const WaveformDrawing* envelope)
{
    QImage image(int(scene.width), int(scene.height), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paintWaveformScene(painter, scene, envelope);
    painter.end();
    return image;
}

bool isGreen(QColor c)
{
    return c.green() > 150 && c.red() < 100 && c.blue() < 140;
}
bool isDark(QColor c)
{
    return c.red() < 40 && c.green() < 60 && c.blue() < 60;
}
bool isLightBlue(QColor c)
{
    return c.blue() > 200 && c.green() > 150 && c.red() < 140;
}
bool isAmber(QColor c)
{
    return c.red() > 200 && c.green() > 120 && c.blue() < 90;
}
bool isCream(QColor c)
{
    return c.red() > 180 && c.green() > 180 && c.blue() > 160;
}

TEST(WaveformSceneTest, EveryLayerLandsWhereItsFramesSay)
{
    const WaveformScene scene = sampleScene();
    const WaveformDrawing envelope = halfScale({0, 40'000}, 400);
    const QImage image = render(scene, &envelope);
    const auto at = [&](int x, int y) { return image.pixelColor(x, y); };

    // Background and grid: verticals every 40 points, the centre line, nothing else.
    EXPECT_EQ(at(210, 30).rgb(), FaceplatePalette::greenBlack().rgb());
    EXPECT_GT(std::max(at(199, 30).red(), at(200, 30).red()), FaceplatePalette::greenBlack().red() + 4)
        << "grid line at 200";
    EXPECT_EQ(at(0, 0).alpha(), 0) << "rounded corner";

    // Envelope between 55 and 145, unshaded inside the trims and outside the gap.
    EXPECT_TRUE(isGreen(at(210, 100))) << at(210, 100).name().toStdString();
    EXPECT_TRUE(isGreen(at(210, 60)));
    EXPECT_FALSE(isGreen(at(210, 50)));
    EXPECT_FALSE(isGreen(at(210, 150)));

    // Shading: before the trim start, after the trim end and in the gap.
    for (const int x : {20, 130, 150, 380})
        EXPECT_TRUE(isDark(at(x, 100))) << x << " " << at(x, 100).name().toStdString();
    EXPECT_TRUE(isGreen(at(100, 100)));
    EXPECT_TRUE(isGreen(at(170, 100)));

    // Trim lines 2 points wide, the playhead 1 point.
    EXPECT_TRUE(isLightBlue(at(40, 120))) << at(40, 120).name().toStdString();
    EXPECT_TRUE(isLightBlue(at(39, 120)));
    EXPECT_TRUE(isAmber(at(360, 120))) << at(360, 120).name().toStdString();
    // 1 point wide on the pixel boundary: half of each neighbouring column.
    EXPECT_GT(at(239, 160).red() + at(240, 160).red(), 2 * at(242, 160).red() + 150);
    EXPECT_TRUE(isGreen(at(242, 160)) || isDark(at(242, 160)));

    // Selection: a light-blue tint with a 1-point border inside its edges.
    EXPECT_TRUE(isLightBlue(at(280, 30))) << at(280, 30).name().toStdString();
    EXPECT_TRUE(isLightBlue(at(319, 30)));
    const QColor tint = at(300, 30);
    EXPECT_GT(tint.blue(), FaceplatePalette::greenBlack().blue() + 30);
    EXPECT_FALSE(isLightBlue(tint));

    // Boundary lines: the start in the upper half, the end in the lower half.
    EXPECT_TRUE(isLightBlue(at(160, 60))) << at(160, 60).name().toStdString();
    EXPECT_FALSE(isLightBlue(at(160, 150)));
    EXPECT_TRUE(isAmber(at(120, 150))) << at(120, 150).name().toStdString();
    EXPECT_FALSE(isAmber(at(120, 60)));

    // Flags: the start flag on the top edge, the end flag on the bottom edge, the handles below.
    EXPECT_TRUE(isLightBlue(at(142, 2))) << at(142, 2).name().toStdString();
    EXPECT_TRUE(isAmber(at(102, 197)));
    EXPECT_TRUE(isLightBlue(at(18, 197))) << "START handle";
    EXPECT_TRUE(isAmber(at(382, 197))) << "END handle";
    EXPECT_TRUE(isLightBlue(at(40, 3))) << "track-1 flag";
}

TEST(WaveformSceneTest, WithoutADrawingTheRestIsStillDrawn)
{
    const QImage image = render(sampleScene(), nullptr);
    EXPECT_EQ(image.pixelColor(210, 90).rgb(), FaceplatePalette::greenBlack().rgb());
    EXPECT_TRUE(isDark(image.pixelColor(20, 90)));
    EXPECT_TRUE(isAmber(image.pixelColor(360, 120)));
}

TEST(WaveformSceneTest, NoTrimPutsTheTrimLinesOnTheViewsEdgesAndOffViewPositionsDrawNoLine)
{
    WaveformScene scene = sampleScene();
    scene.side.trimStartFrame.reset();
    scene.side.trimEndFrame.reset();
    scene.selection.reset();
    QImage image = render(scene, nullptr);
    EXPECT_TRUE(isLightBlue(image.pixelColor(0, 100)));
    EXPECT_TRUE(isAmber(image.pixelColor(399, 100)));
    EXPECT_EQ(image.pixelColor(20, 90).rgb(), FaceplatePalette::greenBlack().rgb()) << "no start shading";
    EXPECT_EQ(image.pixelColor(380, 90).rgb(), FaceplatePalette::greenBlack().rgb()) << "no end shading";

    // Scrolled past the trim start and the playhead: the shading reaches the edge, no line.
    scene = sampleScene();
    scene.visible = {30'000, 70'000};
    scene.selection.reset();
    image = render(scene, nullptr);
    EXPECT_TRUE(isDark(image.pixelColor(200, 100))) << "after the trim end (x 60)";
    EXPECT_TRUE(isAmber(image.pixelColor(60, 120)));
    EXPECT_FALSE(isCream(image.pixelColor(0, 120)));
}

TEST(WaveformSceneTest, ADeepZoomIntoTheWholeSideDrawingShowsTheSameEnvelope)
{
    // One hour at 192 kHz, drawn once for the whole side; the view shows 32 frames of it.
    const FrameRegion side {0, 691'200'000};
    const WaveformDrawing overview = halfScale(side, 1100);
    for (const FrameRegion visible : {FrameRegion {345'600'000, 345'600'032}, FrameRegion {0, 32},
             FrameRegion {691'199'968, 691'200'000}, FrameRegion {100'000'000, 100'000'001}}) {
        SCOPED_TRACE(visible.lower);
        const QPainterPath outline = envelopeOutline(overview, visible, 400, 200);
        ASSERT_FALSE(outline.isEmpty());
        const QRectF bounds = outline.boundingRect();
        EXPECT_GE(bounds.left(), -1);
        EXPECT_LE(bounds.right(), 401);
        WaveformScene scene;
        scene.side.master = masterOf(side.upper);
        scene.visible = visible;
        scene.width = 400;
        scene.height = 200;
        const QImage image = render(scene, &overview);
        for (const int x : {2, 200, 397}) {
            EXPECT_TRUE(isGreen(image.pixelColor(x, 100))) << x << " " << image.pixelColor(x, 100).name().toStdString();
            EXPECT_TRUE(isGreen(image.pixelColor(x, 57))) << x;
            EXPECT_FALSE(isGreen(image.pixelColor(x, 52))) << x;
            EXPECT_FALSE(isGreen(image.pixelColor(x, 148))) << x;
        }
    }
}

TEST(WaveformSceneTest, CuttingTheOutlineLeavesThePictureAsAPlainPlacementDrawsIt)
{
    // A varied envelope seen through a window into its middle: the cut outline must fill the same
    // pixels as the whole path placed by one translation and scaling.
    std::vector<WaveformPeak> peaks;
    for (int i = 0; i < 200; ++i)
        peaks.push_back({-0.1f - 0.004f * float(i % 50), 0.2f + 0.003f * float((i * 7) % 60)});
    const WaveformDrawing drawing({10'000, 30'000}, 100, peaks);
    const FrameRegion visible {14'321, 19'877};
    const double w = 300;
    const double h = 120;
    QImage cut(300, 120, QImage::Format_ARGB32_Premultiplied);
    QImage plain = cut;
    cut.fill(Qt::black);
    plain.fill(Qt::black);
    {
        QPainter p(&cut);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawPath(envelopeOutline(drawing, visible, w, h));
    }
    {
        QPainter p(&plain);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        const double s = w / double(visible.upper - visible.lower);
        p.translate(double(drawing.range.lower - visible.lower) * s, 0);
        p.scale(double(drawing.range.upper - drawing.range.lower) * s, h);
        p.drawPath(drawing.path);
    }
    int differing = 0;
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 300; ++x)
            differing += std::abs(cut.pixelColor(x, y).red() - plain.pixelColor(x, y).red()) > 8;
    EXPECT_EQ(differing, 0);
}

// The outline filled by the painter over the background, at scale 2.
QImage painted(const QPainterPath& outline, double w, double h)
{
    QImage plain(int(w * 2), int(h * 2), QImage::Format_RGB32);
    plain.setDevicePixelRatio(2);
    plain.fill(FaceplatePalette::greenBlack());
    QPainter p(&plain);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(FaceplatePalette::withOpacity(FaceplatePalette::green(), 0.85));
    p.drawPath(outline);
    return plain;
}

TEST(WaveformSceneTest, TheBackPictureFillsTheOutlineAsThePainterWould)
{
    // A varied envelope, written column by column into the back picture, against the same outline
    // filled by the painter. Zoomed in (a peak over several pixels) they agree but for edge shading;
    // dense (a peak or more per pixel) each column spans its highest to its lowest point, so the
    // picture covers at least what the painter does.
    std::vector<WaveformPeak> peaks;
    for (int i = 0; i < 700; ++i)
        peaks.push_back({-0.05f - 0.9f * float((i * 13) % 97) / 97.0f, 0.1f + 0.8f * float((i * 29) % 89) / 89.0f});
    const WaveformDrawing drawing({0, 70'000}, 100, peaks);
    const double w = 300;
    const double h = 120;
    for (const FrameRegion visible : {FrameRegion {13'321, 16'877}, FrameRegion {3'321, 41'877}}) {
        const bool dense = visible.upper - visible.lower > 10'000;
        SCOPED_TRACE(dense ? "dense" : "zoomed in");
        const QPainterPath outline = envelopeOutline(drawing, visible, w, h);
        const QImage base = waveformBaseImage(outline, w, h, 2);
        ASSERT_EQ(base.size(), QSize(600, 240));
        const QImage plain = painted(outline, w, h);
        int inside = 0;
        int disagree = 0;
        int missed = 0;
        for (int y = 0; y < 240; ++y) {
            if (y == 119 || y == 120)
                continue; // the centre line
            for (int x = 0; x < 600; ++x) {
                if (x % 60 == 59 || x % 60 == 0)
                    continue; // the grid's verticals
                const int a = base.pixelColor(x, y).green();
                const int b = plain.pixelColor(x, y).green();
                inside += b > 150;
                disagree += std::abs(a - b) > 100;
                missed += b > 150 && a < 100;
            }
        }
        EXPECT_GT(inside, 30'000);
        EXPECT_EQ(missed, 0);
        if (!dense) {
            EXPECT_LT(disagree, inside / 100) << "only edge pixels may differ";
        }
    }
    // Without an outline the picture is the background and its grid.
    const QImage empty = waveformBaseImage(QPainterPath(), w, h, 1);
    EXPECT_EQ(empty.pixelColor(15, 30).rgb(), FaceplatePalette::greenBlack().rgb());
    EXPECT_GT(empty.pixelColor(15, 60).red(), FaceplatePalette::greenBlack().red());
    EXPECT_GT(empty.pixelColor(150, 30).red() + empty.pixelColor(149, 30).red(), 2 * FaceplatePalette::greenBlack().red());
}

// The largest difference in any channel between two pictures of the same size.
int channelDifference(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b)),
        std::abs(qAlpha(a) - qAlpha(b))});
}

TEST(WaveformSceneTest, BandsBlendAsThePainterFillsThem)
{
    // Over a varied back: whole and partly covered columns, partly covered rows, overlapping
    // bands, opaque and translucent colours, at whole and fractional scales.
    const std::vector<WaveformBand> bands {
        {QRectF(10.3, 0, 7.45, 40), FaceplatePalette::withOpacity(FaceplatePalette::nearBlack(), 0.8)},
        {QRectF(15, 0, 2, 40), waveformLightBlue()},
        {QRectF(30.6, 5.25, 1, 20.5), FaceplatePalette::withOpacity(FaceplatePalette::amber(), 0.9)},
        {QRectF(-3, 0, 4.5, 40), FaceplatePalette::withOpacity(FaceplatePalette::nearBlack(), 0.8)},
        {QRectF(58.5, 0, 9, 40), FaceplatePalette::cream()},
    };
    for (const double scale : {1.0, 1.25, 2.0}) {
        SCOPED_TRACE(scale);
        QImage back(int(60 * scale), int(40 * scale), QImage::Format_RGB32);
        back.setDevicePixelRatio(scale);
        for (int y = 0; y < back.height(); ++y)
            for (int x = 0; x < back.width(); ++x)
                back.setPixel(x, y, qRgb((x * 7) % 256, (y * 11) % 256, ((x + y) * 5) % 256));
        QImage painted = back;
        {
            QPainter painter(&painted);
            painter.setRenderHint(QPainter::Antialiasing);
            for (const WaveformBand& band : bands)
                painter.fillRect(band.rect, band.colour);
        }
        blendWaveformBands(back, bands);
        int worst = 0;
        for (int y = 0; y < back.height(); ++y)
            for (int x = 0; x < back.width(); ++x)
                worst = std::max(worst, channelDifference(back.pixel(x, y), painted.pixel(x, y)));
        EXPECT_LE(worst, 3) << "no more than the rounding of a pixel's cover";
    }
}

TEST(WaveformSceneTest, TheKeptBackIsRedrawnForWhatItShowsAndOnlyThat)
{
    const WaveformScene first = sampleScene();
    const WaveformDrawing envelope = halfScale({0, 40'000}, 400);
    const WaveformDrawing other = halfScale({0, 40'000}, 200);
    WaveformBackCache cache;
    const QImage original = cache.picture(first, &envelope, 2).copy();

    // The playhead, the selection and the selected flag lie over the back: it stays as it is.
    WaveformScene over = first;
    over.playhead = 100;
    over.selection = FrameRegion {1000, 2000};
    over.selectedMarker = 0;
    const qint64 kept = cache.picture(first, &envelope, 2).cacheKey();
    EXPECT_EQ(cache.picture(over, &envelope, 2).cacheKey(), kept);

    // Everything the back shows: each change gives what a new back would, and going back the first.
    struct Change {
        const char* name;
        std::function<void(WaveformScene&)> apply;
        const WaveformDrawing* drawing;
        double scale;
    };
    const auto same = [](WaveformScene&) {};
    const Change changes[] = {
        {"trim start dragged", [](WaveformScene& s) { s.drag.draggedTrim = TrimEdge::start; s.drag.trimDragFrame = 7'777; },
            &envelope, 2},
        {"boundary end dragged",
            [](WaveformScene& s) {
                s.drag.draggedIndex = 0;
                s.drag.draggedEdge = CaptureBoundaryEdge::end;
                s.drag.dragFrame = 9'123;
            },
            &envelope, 2},
        {"no trims", [](WaveformScene& s) { s.side.trimStartFrame.reset(); s.side.trimEndFrame.reset(); }, &envelope, 2},
        {"scrolled", [](WaveformScene& s) { s.visible = {3'000, 43'000}; }, &envelope, 2},
        {"another drawing", same, &other, 2},
        {"no drawing", same, nullptr, 2},
        {"another scale", same, &envelope, 1.5},
        {"resized", [](WaveformScene& s) { s.width = 333; }, &envelope, 2},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        WaveformScene changed = first;
        change.apply(changed);
        const WaveformDrawing* drawing = change.drawing;
        WaveformBackCache fresh;
        EXPECT_EQ(cache.picture(changed, drawing, change.scale), fresh.picture(changed, drawing, change.scale));
        EXPECT_EQ(cache.picture(first, &envelope, 2), original);
    }
}

// The scene as the painter draws it layer by layer: the back picture, the bands, the boundary
// lines and the boxes of the flags and handles (without their text), in the rounded outline.
QImage paintedLayerByLayer(const WaveformScene& scene, const WaveformDrawing* envelope, double scale)
{
    QImage image(int(scene.width * scale), int(scene.height * scale), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipPath(faceplateRoundedRect(QRectF(0, 0, scene.width, scene.height), 4));
    painter.drawImage(QRectF(0, 0, scene.width, scene.height),
        waveformBaseImage(envelope ? envelopeOutline(*envelope, scene.visible, scene.width, scene.height) : QPainterPath(),
            scene.width, scene.height, scale));
    for (const WaveformBand& band : waveformBackBands(scene))
        painter.fillRect(band.rect, band.colour);
    const auto markers = markerItems(scene);
    for (const MarkerItem& item : markers)
        painter.fillRect(item.line, FaceplatePalette::withOpacity(item.colour, item.selected ? 1.0 : 0.9));
    for (const MarkerItem& item : markers)
        painter.fillPath(faceplateRoundedRect(item.flag, 3), FaceplatePalette::withOpacity(item.colour, item.selected ? 1.0 : 0.85));
    for (const TrimHandleItem& item : trimHandleItems(scene)) {
        if (item.trackOneFlag)
            painter.fillRect(*item.trackOneFlag, item.colour);
        painter.fillPath(faceplateRoundedRect(item.handle, 3), item.colour);
    }
    return image;
}

TEST(WaveformSceneTest, ThePictureIsWhatThePainterDrawsLayerByLayer)
{
    // Without playhead or selection (drawn by the painter either way). Pixels may differ only by
    // rounding, and more only where a rounded edge cuts them: the view's corners and the boxes'
    // (there the painter's arcs are a few straight pieces).
    WaveformScene sample = sampleScene();
    sample.selection.reset();
    sample.playhead = -1;
    sample.selectedMarker = 0;
    WaveformScene dragged = sample;
    dragged.drag.draggedTrim = TrimEdge::end;
    dragged.drag.trimDragFrame = 33'333;
    dragged.drag.draggedIndex = 0;
    dragged.drag.draggedEdge = CaptureBoundaryEdge::start;
    dragged.drag.dragFrame = 17'010;
    std::vector<WaveformPeak> peaks;
    for (int i = 0; i < 3000; ++i)
        peaks.push_back({-0.2f - 0.7f * float((i * 37) % 101) / 101.0f, 0.2f + 0.7f * float((i * 53) % 103) / 103.0f});
    const std::int64_t hour = 691'200'000;
    const WaveformDrawing hourDrawing({0, hour}, hour / 3000 + 1, peaks);
    WaveformScene whole;
    whole.side.master = masterOf(hour);
    whole.side.trimStartFrame = 5'000'000;
    whole.side.trimEndFrame = hour - 9'000'000;
    for (std::int64_t i = 1; i <= 20; ++i)
        whole.side.markers.push_back({i * 32'000'000, i * 32'000'000 + 1'400'000});
    whole.visible = {0, hour};
    whole.playhead = -1;
    whole.selectedMarker = 3;
    whole.width = 550;
    whole.height = 240;
    const WaveformDrawing sampleDrawing = halfScale({0, 40'000}, 400);

    const struct {
        const char* name;
        const WaveformScene& scene;
        const WaveformDrawing* drawing;
    } cases[] = {{"sample", sample, &sampleDrawing}, {"dragged", dragged, &sampleDrawing}, {"whole hour", whole, &hourDrawing}};
    for (const auto& c : cases) {
        for (const double scale : {1.0, 1.5, 2.0}) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(scale));
            QImage image(int(c.scene.width * scale), int(c.scene.height * scale), QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(scale);
            image.fill(Qt::transparent);
            {
                QPainter painter(&image);
                paintWaveformScene(painter, c.scene, c.drawing);
            }
            const QImage reference = paintedLayerByLayer(c.scene, c.drawing, scale);
            // The boxes' text is the painter's in both; their edges and corners are compared.
            std::vector<QRectF> text;
            std::vector<QRectF> boxes;
            for (const MarkerItem& item : markerItems(c.scene))
                boxes.push_back(item.flag);
            for (const TrimHandleItem& item : trimHandleItems(c.scene)) {
                boxes.push_back(item.handle);
                if (item.trackOneFlag)
                    boxes.push_back(*item.trackOneFlag);
            }
            for (const QRectF& box : boxes)
                text.push_back(box.adjusted(2, 2, -2, -2));
            const int corner = int(std::ceil(4 * scale)) + 1;
            const int allowed = int(4 * corner * corner * (1 + boxes.size()));
            int worst = 0;
            int rounded = 0;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    const QPointF point((x + 0.5) / scale, (y + 0.5) / scale);
                    if (std::any_of(text.begin(), text.end(), [&](const QRectF& r) { return r.contains(point); }))
                        continue;
                    const int d = channelDifference(image.pixel(x, y), reference.pixel(x, y));
                    // In the view's corners the layers are cut by the outline once, not one by one.
                    const bool viewCorner = (x < corner || x >= image.width() - corner)
                        && (y < corner || y >= image.height() - corner);
                    if (!viewCorner)
                        worst = std::max(worst, d);
                    rounded += d > 3;
                }
            }
            EXPECT_LE(rounded, allowed);
            EXPECT_LE(worst, 48);
        }
    }
}

TEST(WaveformSceneTest, AnEmptyRangeOrDrawingHasNoOutline)
{
    const WaveformDrawing drawing = halfScale({0, 1000}, 10);
    EXPECT_TRUE(envelopeOutline(drawing, {500, 500}, 400, 200).isEmpty());
    EXPECT_TRUE(envelopeOutline(WaveformDrawing(), {0, 1000}, 400, 200).isEmpty());
}

TEST(WaveformMarkersTest, EachBoundaryShowsAnEndAndAStartFlagWithItsTrackNumber)
{
    WaveformScene scene = sampleScene();
    scene.side.markers = {{8000, 8000}, {20'000, 22'000}, {30'000, 31'000}};
    auto items = markerItems(scene);
    ASSERT_EQ(items.size(), 6u);
    const QString labels[] = {QStringLiteral("◀ 1"), QStringLiteral("2 ▶"), QStringLiteral("◀ 2"),
        QStringLiteral("3 ▶"), QStringLiteral("◀ 3"), QStringLiteral("4 ▶")};
    for (std::size_t i = 0; i < items.size(); ++i)
        EXPECT_EQ(items[i].label, labels[i]);
    // A boundary without a gap: both lines at one x, start above, end below.
    EXPECT_DOUBLE_EQ(items[0].line.left(), 80);
    EXPECT_DOUBLE_EQ(items[1].line.left(), 80);
    EXPECT_DOUBLE_EQ(items[0].line.top(), 100);
    EXPECT_DOUBLE_EQ(items[1].line.top(), 0);
    EXPECT_EQ(items[1].help, QStringLiteral("Track 2 start. Drag to adjust the gap between tracks."));
    EXPECT_EQ(items[2].accessibleName, QStringLiteral("Track 2 end flag"));

    // Selecting the end edge of boundary 1 emphasises that edge alone.
    scene.selectedMarker = 1;
    scene.selectedMarkerEdge = CaptureBoundaryEdge::end;
    items = markerItems(scene);
    for (const MarkerItem& item : items) {
        const bool chosen = item.index == 1 && item.edge == CaptureBoundaryEdge::end;
        EXPECT_EQ(item.selected, chosen);
        EXPECT_DOUBLE_EQ(item.line.width(), chosen ? 2 : 1);
    }
}

TEST(WaveformMarkersTest, EdgesOutOfViewHaveNoFlagAndFlagsNearTheEdgesStayInside)
{
    WaveformScene scene = sampleScene();
    scene.side.markers = {{300, 1200}, {39'900, 39'950}};
    scene.visible = {0, 40'000};
    auto items = markerItems(scene);
    ASSERT_EQ(items.size(), 4u);
    EXPECT_DOUBLE_EQ(items[0].line.left(), 3);
    EXPECT_DOUBLE_EQ(items[0].hitArea.center().x(), 22);
    EXPECT_DOUBLE_EQ(items[0].hitArea.center().y(), 150);
    EXPECT_DOUBLE_EQ(items[1].hitArea.center().y(), 50);
    EXPECT_DOUBLE_EQ(items[3].hitArea.center().x(), 378);
    EXPECT_EQ(items[0].flag.size(), QSizeF(40, 24));
    EXPECT_DOUBLE_EQ(items[0].flag.bottom(), 200);
    EXPECT_DOUBLE_EQ(items[1].flag.top(), 0);

    scene.visible = {1000, 40'000};
    items = markerItems(scene);
    ASSERT_EQ(items.size(), 3u) << "the end at 300 lies left of the view";
    EXPECT_EQ(items[0].edge, CaptureBoundaryEdge::start);

    // A view narrower than a flag centres every flag at 22.
    scene.visible = {0, 40'000};
    scene.width = 30;
    for (const MarkerItem& item : markerItems(scene))
        EXPECT_DOUBLE_EQ(item.hitArea.center().x(), 22);
}

TEST(WaveformMarkersTest, TrimHandlesSitOnTheBottomEdgeAndTheTrackOneFlagOnTheTop)
{
    WaveformScene scene = sampleScene();
    auto items = trimHandleItems(scene);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].edge, TrimEdge::start);
    EXPECT_EQ(items[0].handle, QRectF(16, 176, 48, 24));
    ASSERT_TRUE(items[0].trackOneFlag);
    EXPECT_DOUBLE_EQ(items[0].trackOneFlag->center().x(), 40);
    EXPECT_DOUBLE_EQ(items[0].trackOneFlag->center().y(), 12);
    EXPECT_FALSE(items[1].trackOneFlag);
    EXPECT_EQ(items[1].handle, QRectF(336, 176, 48, 24));
    EXPECT_EQ(items[1].help, QStringLiteral("Drag to set the side end. Original audio is preserved."));
    EXPECT_EQ(items[0].accessibleName, QStringLiteral("Side start trim handle"));

    // A handle at the very edge keeps its box inside; one out of view is not there.
    scene.side.trimStartFrame.reset();
    scene.visible = {0, 30'000};
    items = trimHandleItems(scene);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].handle, QRectF(0, 176, 48, 24));
    EXPECT_DOUBLE_EQ(items[0].trackOneFlag->center().x(), 8);

    // A running trim drag moves the handle.
    scene.drag.draggedTrim = TrimEdge::end;
    scene.drag.trimDragFrame = 15'000;
    items = trimHandleItems(scene);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_DOUBLE_EQ(items[1].handle.center().x(), 200);
    EXPECT_EQ(items[1].savedFrame, 36'000);
}

} // namespace
