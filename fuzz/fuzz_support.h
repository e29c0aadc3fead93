#pragma once

// Shared pieces of the fuzz targets. Each target defines LLVMFuzzerTestOneInput; libFuzzer drives it
// under the sanitizers (scripts/fuzz.sh), and the test build replays the checked-in corpus through it
// (replay_main.cpp), so every input once found stays fixed.

#include "platform/json_reader.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

// A broken property stops the run like a crash, under libFuzzer and in the replay alike.
#define FUZZ_CHECK(condition)                                                                              \
    do {                                                                                                   \
        if (!(condition)) {                                                                                \
            std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #condition);        \
            std::abort();                                                                                  \
        }                                                                                                  \
    } while (false)

namespace quorvel::fuzz {

inline QByteArray bytesOf(const std::uint8_t* data, std::size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

// Qt's plugins (image formats) and resources want an application object; one for the process.
inline void ensureApplication()
{
    if (QCoreApplication::instance() != nullptr)
        return;
    static int argc = 1;
    static char name[] = "quorvel-fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
}

// The bytes as a JSON object, or nothing.
inline std::optional<QJsonObject> jsonObject(const QByteArray& bytes)
{
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// A Discogs reply: the first byte picks `release` or `search`, the rest is the reply. A reply the
// strict reader refuses is an answer too.
template <typename Release, typename Search>
void discogsReply(const std::uint8_t* data, std::size_t size, Release release, Search search)
{
    if (size == 0)
        return;
    const QByteArray reply = bytesOf(data + 1, size - 1);
    try {
        if (data[0] % 2 == 0)
            release(reply);
        else
            search(reply);
    } catch (const JsonDecodingError&) {
    }
}

} // namespace quorvel::fuzz
