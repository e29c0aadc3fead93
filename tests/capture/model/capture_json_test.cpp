/*
 * Checks how a project becomes manifest JSON and how that JSON is read back, without using the
 * disk. The decoding tests encode the valid project, change one thing in the object tree or in the
 * written bytes, and compare the decoded project, the exception type or its text. Bytes are edited
 * where the exact spelling of a number or an escape matters. The last test holds the direct text
 * writer to the output of the tree writer.
 */
#include "capture/model/capture_json.h"

#include "capture_fixtures.h"
#include "platform/json_writer.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <functional>
#include <gtest/gtest.h>

namespace quorvel {
namespace {

using testing::validProject;

// The two failures differ by exception type: newerVersion stands for a CaptureError, decoderError
// for a CaptureDecodingError.
enum class Outcome { decodes, decoderError, newerVersion };

// One row of the decoding table. change edits a newly encoded valid manifest in place; check looks
// at the decoded project and may be left out.
struct DecodeCase {
    const char* name;
    std::function<void(QJsonObject&)> change;
    Outcome outcome;
    std::function<void(const CaptureProject&)> check = {};
};

// Edits one nested value: path of object keys and array indices.
void edit(QJsonObject& root, const QString& sideKey, const std::function<void(QJsonObject&)>& change)
{
    // toArray() and toObject() return copies, so a change has to be put back at each level: inner
    // object, side, array, root. Leave out one assignment and the case would test an unchanged
    // manifest.
    QJsonArray sides = root["sides"].toArray();
    QJsonObject side = sides[0].toObject();
    // An empty key means the first side itself; otherwise the change gets the object stored under
    // that key.
    if (sideKey.isEmpty()) {
        change(side);
    } else {
        QJsonObject inner = side[sideKey].toObject();
        change(inner);
        side[sideKey] = inner;
    }
    sides[0] = side;
    root["sides"] = sides;
}

QByteArray bytesOf(const QJsonObject& object) { return writeJson(object); }

// out is assigned only when decoding succeeds; message is filled only when it fails.
Outcome decode(const QJsonObject& object, CaptureProject& out, std::string& message)
{
    try {
        out = decodeCaptureProjectJson(bytesOf(object));
        return Outcome::decodes;
    } catch (const CaptureError& error) {
        // The type alone doesn't prove that the version was the reason, so DecodingRules compares
        // the message as well.
        message = error.message();
        return Outcome::newerVersion;
    } catch (const CaptureDecodingError& error) {
        message = error.what();
        return Outcome::decoderError;
    }
}

TEST(CaptureJson, DecodingRules)
{
    // With no other key present, this must still be reported as a newer version. The version
    // therefore has to be judged before the required keys are looked for, or the result would be a
    // decoder error.
    const QJsonObject onlyVersion3{{"schemaVersion", 3}};
    // A required key that is missing or of the wrong type is a decoder error, while an optional
    // one may be missing or null. A missing or null source becomes vinyl, but an unknown word is
    // refused and not replaced by that default. Schema 1 is accepted and held as 2 in memory.
    const DecodeCase cases[] = {
        {"as written", [](QJsonObject&) {}, Outcome::decodes,
         [](const CaptureProject& p) { EXPECT_EQ(p, validProject()); }},
        {"schema 1 holds 2", [](QJsonObject& o) { o["schemaVersion"] = 1; }, Outcome::decodes,
         [](const CaptureProject& p) { EXPECT_EQ(p.schemaVersion, 2); }},
        {"schema 3 alone", [&](QJsonObject& o) { o = onlyVersion3; }, Outcome::newerVersion},
        {"schema 0 alone", [](QJsonObject& o) { o = QJsonObject{{"schemaVersion", 0}}; }, Outcome::newerVersion},
        {"schema -1 alone", [](QJsonObject& o) { o = QJsonObject{{"schemaVersion", -1}}; }, Outcome::newerVersion},
        {"schema missing", [](QJsonObject& o) { o.remove("schemaVersion"); }, Outcome::decoderError},
        {"schema as text", [](QJsonObject& o) { o["schemaVersion"] = "2"; }, Outcome::decoderError},
        {"schema 2.0 is not an integer", [](QJsonObject& o) { o["schemaVersion"] = 2.5; }, Outcome::decoderError},
        {"source missing is vinyl", [](QJsonObject& o) { o.remove("source"); }, Outcome::decodes,
         [](const CaptureProject& p) { EXPECT_EQ(p.source, CaptureSource::vinyl); }},
        {"source null is vinyl", [](QJsonObject& o) { o["source"] = QJsonValue::Null; }, Outcome::decodes,
         [](const CaptureProject& p) { EXPECT_EQ(p.source, CaptureSource::vinyl); }},
        {"source unknown", [](QJsonObject& o) { o["source"] = "cassette"; }, Outcome::decoderError},
        {"discogs null", [](QJsonObject& o) { o["discogsReleaseID"] = QJsonValue::Null; }, Outcome::decodes,
         [](const CaptureProject& p) { EXPECT_FALSE(p.discogsReleaseID); }},
        {"discogs as double", [](QJsonObject& o) { o["discogsReleaseID"] = 1.5; }, Outcome::decoderError},
        {"unknown keys ignored", [](QJsonObject& o) { o["future"] = QJsonObject{{"x", 1}}; }, Outcome::decodes},
        {"genres missing", [](QJsonObject& o) { o.remove("genres"); }, Outcome::decoderError},
        {"genre not text", [](QJsonObject& o) { o["genres"] = QJsonArray{"Rock", 3}; }, Outcome::decoderError},
        {"bad id", [](QJsonObject& o) { o["id"] = "not-a-uuid"; }, Outcome::decoderError},
        {"lower-case id accepted", [](QJsonObject& o) { o["id"] = o["id"].toString().toLower(); },
         Outcome::decodes, [](const CaptureProject& p) { EXPECT_EQ(p.id, validProject().id); }},
        {"date with fraction", [](QJsonObject& o) { o["createdAt"] = "2026-12-16T07:08:09.250Z"; },
         Outcome::decoderError},
        {"markers as bare integer", [](QJsonObject& o) {
             // A bare integer is accepted as a boundary without length: 48000 becomes start 48000
             // and end 48000.
             edit(o, "", [](QJsonObject& s) { s["markers"] = QJsonArray{48000}; });
         },
         Outcome::decodes,
         [](const CaptureProject& p) {
             // Stops here when the count is wrong, before the first element is read.
             ASSERT_EQ(p.sides[0].markers.size(), 1u);
             EXPECT_EQ(p.sides[0].markers[0], (CaptureBoundary{48000, 48000}));
             // Encoding always uses the object form, so a bare integer doesn't survive being
             // loaded and saved.
             const QJsonObject written = encodeCaptureSide(p.sides[0]);
             EXPECT_EQ(written["markers"].toArray()[0].toObject(),
                       (QJsonObject{{"endFrame", 48000}, {"startFrame", 48000}}));
         }},
        {"marker object missing startFrame", [](QJsonObject& o) {
             // The end frame isn't used to fill in a missing start.
             edit(o, "", [](QJsonObject& s) { s["markers"] = QJsonArray{QJsonObject{{"endFrame", 4}}}; });
         },
         Outcome::decoderError},
        {"marker as double", [](QJsonObject& o) {
             // A fraction is refused and not rounded.
             edit(o, "", [](QJsonObject& s) { s["markers"] = QJsonArray{4.5}; });
         },
         Outcome::decoderError},
        {"markers missing", [](QJsonObject& o) { edit(o, "", [](QJsonObject& s) { s.remove("markers"); }); },
         Outcome::decoderError},
        {"backups missing", [](QJsonObject& o) { edit(o, "", [](QJsonObject& s) { s.remove("recordingBackups"); }); },
         Outcome::decodes,
         [](const CaptureProject& p) {
             // No backups at all stays distinct from an empty list, and the key stays absent when
             // the side is encoded again.
             EXPECT_FALSE(p.sides[0].recordingBackups);
             EXPECT_FALSE(encodeCaptureSide(p.sides[0]).contains("recordingBackups"));
         }},
        {"side label missing", [](QJsonObject& o) { edit(o, "", [](QJsonObject& s) { s.remove("label"); }); },
         Outcome::decoderError},
        {"side record null", [](QJsonObject& o) { edit(o, "", [](QJsonObject& s) { s["record"] = QJsonValue::Null; }); },
         Outcome::decoderError},
        {"trim null is absent",
         [](QJsonObject& o) { edit(o, "", [](QJsonObject& s) { s["trimStartFrame"] = QJsonValue::Null; }); },
         Outcome::decodes, [](const CaptureProject& p) { EXPECT_FALSE(p.sides[0].trimStartFrame); }},
        {"track artist missing", [](QJsonObject& o) {
             // edit() reaches only one key below the side, so the track inside its array is
             // copied, changed and put back by hand.
             edit(o, "", [](QJsonObject& s) {
                 QJsonArray tracks = s["tracks"].toArray();
                 QJsonObject t = tracks[0].toObject();
                 t.remove("artist");
                 tracks[0] = t;
                 s["tracks"] = tracks;
             });
         },
         Outcome::decoderError},
        {"frame count exact at 2^63-1",
         [](QJsonObject& o) {
             // The qint64 constructor keeps each digit. As a double, 9223372036854775807 would
             // round up to 2^63, which no longer fits the field.
             edit(o, "master", [](QJsonObject& m) { m["frameCount"] = QJsonValue(qint64(9223372036854775807LL)); });
         },
         Outcome::decodes,
         [](const CaptureProject& p) { EXPECT_EQ(p.sides[0].master->frameCount, 9223372036854775807LL); }},
        {"frame count with a fraction",
         [](QJsonObject& o) { edit(o, "master", [](QJsonObject& m) { m["frameCount"] = 1000.5; }); },
         Outcome::decoderError},
        {"master without isComplete",
         [](QJsonObject& o) { edit(o, "master", [](QJsonObject& m) { m.remove("isComplete"); }); },
         Outcome::decoderError},
        {"master rate as integer",
         [](QJsonObject& o) { edit(o, "master", [](QJsonObject& m) { m["sampleRate"] = 44100; }); },
         Outcome::decodes, [](const CaptureProject& p) { EXPECT_EQ(p.sides[0].master->sampleRate, 44100.0); }},
        {"interruption null",
         [](QJsonObject& o) { edit(o, "master", [](QJsonObject& m) { m["interruption"] = QJsonValue::Null; }); },
         Outcome::decodes, [](const CaptureProject& p) { EXPECT_FALSE(p.sides[0].master->interruption); }},
        {"top level array", [](QJsonObject& o) { o = QJsonObject(); }, Outcome::decoderError},
    };
    for (const DecodeCase& c : cases) {
        // Encoded anew for each row, so no change carries over to the next.
        QJsonObject manifest = encodeCaptureProject(validProject());
        c.change(manifest);
        CaptureProject project;
        std::string message;
        const Outcome outcome = decode(manifest, project, message);
        EXPECT_EQ(outcome, c.outcome) << c.name << ": " << message;
        if (outcome == Outcome::newerVersion) {
            EXPECT_EQ(message, "This project needs a newer version of Quorvel.") << c.name;
        }
        // After a failed decode the project holds only defaults, so the check is skipped.
        if (outcome == Outcome::decodes && c.check)
            c.check(project);
    }
}

TEST(CaptureJson, DecoderErrorsNameTheKeyPath)
{
    QJsonObject manifest = encodeCaptureProject(validProject());
    edit(manifest, "", [](QJsonObject& s) { s.remove("markers"); });
    try {
        decodeCaptureProjectJson(bytesOf(manifest));
        // Reached only if decoding didn't throw.
        FAIL();
    } catch (const CaptureDecodingError& error) {
        // The message must give both the missing key and the side it was missing from, so that a
        // user with many sides can find the place.
        EXPECT_NE(std::string(error.what()).find("\"markers\""), std::string::npos) << error.what();
        EXPECT_NE(std::string(error.what()).find("sides[0]"), std::string::npos) << error.what();
    }
    EXPECT_THROW(decodeCaptureProjectJson("{\"schemaVersion\": 2,"), CaptureDecodingError);
    // Integer fields take whole numbers that fit in 64 bits; an integral literal
    // such as 1e3 counts as whole, as it did for earlier manifests' readers.
    const QByteArray written = bytesOf(encodeCaptureProject(validProject()));
    // If the writer's spacing ever changed, replace() would find nothing and the cases below would
    // test the unchanged text. The backup has 800 frames, so only the current master matches.
    ASSERT_TRUE(written.contains("\"frameCount\" : 1000"));
    // Returns a changed copy, so each number starts from the same written text.
    auto withFrameCount = [&](const char* number) {
        QByteArray changed = written;
        changed.replace("\"frameCount\" : 1000", QByteArray("\"frameCount\" : ") + number);
        return changed;
    };
    // The second and third numbers are one step beyond the 64-bit range at either end, and 1e19 is
    // whole but too large. 9007199254740993 is 2^53 + 1, which a double can't hold, so with ".0"
    // it is refused instead of being read as a neighbouring number.
    for (const char* number : {"1000.5", "9223372036854775808", "-9223372036854775809", "1e19", "9007199254740993.0"})
        EXPECT_THROW(decodeCaptureProjectJson(withFrameCount(number)), CaptureDecodingError) << number;
    EXPECT_EQ(decodeCaptureProjectJson(withFrameCount("1e3")).sides[0].master->frameCount, 1000);
    // The same number without a fraction part is read as an integer and keeps its last digit.
    EXPECT_EQ(decodeCaptureProjectJson(withFrameCount("9007199254740993")).sides[0].master->frameCount,
              9007199254740993LL);
    // Valid JSON, but the top level has to be an object.
    EXPECT_THROW(decodeCaptureProjectJson("[1]"), CaptureDecodingError);
}

TEST(CaptureJson, UnpairedSurrogatesAreRefusedWhenLoaded)
{
    // Saved, such a string would come back as "?": a master's path would silently change.
    const QByteArray written = bytesOf(encodeCaptureProject(validProject()));
    // Matches the current master of side A and its backup, so both receive the escape; the error
    // names the current master. The slash is written with a backslash before it.
    const QByteArray path = "\"path\" : \"Masters\\/";
    ASSERT_TRUE(written.contains(path)) << written.toStdString();
    struct Case {
        const char* escape;
        bool loads;
    };
    // Refused are a high surrogate alone, a low one alone and two high ones in a row. A high one
    // followed by a low one makes a single character and loads, as does an ordinary escape.
    const Case cases[] = {{"\\ud800", false}, {"\\udc00x", false}, {"\\ud800\\ud800", false},
                          {"\\ud83c\\udfb5", true}, {"\\u00e9", true}};
    for (const Case& c : cases) {
        QByteArray changed = written;
        changed.replace(path, path + c.escape);
        try {
            const CaptureProject project = decodeCaptureProjectJson(changed);
            // Fails the test when a text that should be refused loads after all.
            EXPECT_TRUE(c.loads) << c.escape;
            // What loads must also survive being written and read again unchanged.
            EXPECT_EQ(decodeCaptureProjectJson(bytesOf(encodeCaptureProject(project))), project) << c.escape;
        } catch (const CaptureDecodingError& error) {
            EXPECT_FALSE(c.loads) << c.escape;
            EXPECT_EQ(std::string(error.what()),
                      "The data couldn't be read because it isn't in the correct format: an unpaired surrogate "
                      "escape in a string at sides[0].master.path.");
        }
    }
}

TEST(CaptureJson, WritesOnlyPresentOptionalsAndUpperCaseIds)
{
    CaptureProject project = validProject();
    project.discogsReleaseID.reset();
    project.artworkPath.reset();
    project.sides[0].master->interruption.reset();
    project.sides[0].trimStartFrame.reset();
    const QJsonObject o = encodeCaptureProject(project);
    EXPECT_FALSE(o.contains("discogsReleaseID") || o.contains("artworkPath"));
    const QJsonObject side = o["sides"].toArray()[0].toObject();
    EXPECT_FALSE(side.contains("trimStartFrame"));
    EXPECT_TRUE(side.contains("trimEndFrame"));
    EXPECT_FALSE(side["master"].toObject().contains("interruption"));
    // Side B has none of the optional parts, so their keys must be absent.
    const QJsonObject other = o["sides"].toArray()[1].toObject();
    for (const char* key : {"master", "trimStartFrame", "trimEndFrame", "recordingBackups"})
        EXPECT_FALSE(other.contains(key)) << key;
    // An empty list is still written, because decoding refuses a side without "markers".
    EXPECT_EQ(other["markers"].toArray(), QJsonArray{});
    const QJsonObject backup = side["recordingBackups"].toArray()[0].toObject();
    // The two trims are independent: this backup has an end trim and no start trim.
    EXPECT_FALSE(backup.contains("trimStartFrame"));
    EXPECT_EQ(backup["trimEndFrame"].toInteger(), 700);
    EXPECT_EQ(o["id"].toString(), o["id"].toString().toUpper());
    // 32 hex digits and 4 hyphens; the braces that QUuid adds by default would make it 38.
    EXPECT_EQ(o["id"].toString().size(), 36);
    // The stored word differs from the enumerator's name, so renaming the enumerator must not
    // change it.
    EXPECT_EQ(o["source"].toString(), "tape-rip");
    EXPECT_EQ(o["createdAt"].toString(), "2026-12-16T07:08:09Z");
    EXPECT_EQ(o["schemaVersion"].toInteger(), 2);
}

TEST(CaptureJson, ManifestTextIsTheTreeWrittenByWriteJson)
{
    // Every key and optional present; none of them; texts that need escaping or are not ASCII.
    CaptureProject bare = validProject();
    bare.discogsReleaseID.reset();
    bare.artworkPath.reset();
    bare.genres.clear();
    // Replaces side A with one that has no tracks, master, trims or backups, so empty arrays are
    // written too.
    bare.sides[0] = testing::sideOf(1, QStringLiteral("A"), 0);
    CaptureProject texts = validProject();
    // Covers the quote, the backslash, the slash, control characters with and without a short
    // escape, DEL, and text of two, three and four UTF-8 bytes. The unpaired surrogate is added as
    // a QChar because a string literal can't spell one.
    const QString awkward = QStringLiteral("\"a\\b/c\td\ne\rf\bg\fh") + QChar(0x01) + QChar(0x1F) + QChar(0x7F)
        + QStringLiteral(" é ♫ 🎵 ") + QChar(0xD800) + QStringLiteral("x");
    texts.title = awkward;
    // The second genre is a null QString, which both writers have to treat alike.
    texts.genres = {awkward, QString()};
    texts.sides[0].label = awkward;
    texts.sides[0].tracks[0].artist = awkward;
    texts.sides[0].tracks[1].position = awkward;
    texts.sides[0].master->path = awkward;
    texts.sides[0].recordingBackups->front().master.clientFormat = awkward;
    // A negative start and the extreme 64-bit values would make no sensible side, but encoding
    // doesn't judge them; they test that the digits come out in full.
    texts.sides[1].markers = {CaptureBoundary{-5, std::numeric_limits<std::int64_t>::max()}};
    texts.sides[1].trimStartFrame = std::numeric_limits<std::int64_t>::min();
    const std::pair<const char*, CaptureProject> cases[] = {{"full", validProject()}, {"bare", bare}, {"texts", texts}};
    for (const auto& [name, project] : cases) {
        // The comparison is byte for byte, key order included. QJsonObject keeps its keys sorted,
        // so the direct writer must put out its keys in that same order, and a new field has to be
        // added at its sorted place.
        EXPECT_EQ(writeCaptureProjectJson(project).toStdString(),
                  writeJson(encodeCaptureProject(project), JsonWriteOptions{true, true}).toStdString())
            << name;
    }
}

} // namespace
} // namespace quorvel
