// The HTTP/1.1 answer as the hand-written exchange reads it, fed in pieces the way a socket hands
// them over: the first byte sets the piece size, the rest is what the server sent. Heads are read
// up to the first final answer, then the body as chunks. The chunk reader hands out no byte twice
// and none that was not sent, and a body the input itself spells out in chunks comes back whole.

#include "fuzz_support.h"
#include "platform/https_client.h"

using namespace quorvel;

namespace {

// Feeds `sent` in pieces of `piece` bytes; the body read, or nothing when the answer ended
// malformed or unfinished.
std::optional<QByteArray> readChunked(const QByteArray& sent, qsizetype piece)
{
    http1::ChunkReader reader;
    QByteArray buffer;
    QByteArray body;
    for (qsizetype at = 0; at < sent.size();) {
        buffer += sent.mid(at, piece);
        at += piece;
        for (;;) {
            qint64 available = 0;
            const qsizetype before = buffer.size();
            const http1::ChunkReader::Step step = reader.next(buffer, available);
            FUZZ_CHECK(buffer.size() <= before);
            if (step == http1::ChunkReader::Step::needMore)
                break;
            if (step == http1::ChunkReader::Step::malformed)
                return std::nullopt;
            if (step == http1::ChunkReader::Step::end)
                return body;
            FUZZ_CHECK(available > 0 && available <= buffer.size());
            const qint64 taken = (available + 1) / 2; // the exchange may take less than offered
            body += buffer.left(qsizetype(taken));
            buffer.remove(0, qsizetype(taken));
            reader.taken(taken);
        }
    }
    return std::nullopt;
}

QByteArray chunked(const QByteArray& body, qsizetype piece)
{
    QByteArray sent;
    for (qsizetype at = 0; at < body.size(); at += piece) {
        const QByteArray part = body.mid(at, piece);
        sent += QByteArray::number(part.size(), 16) + ";ext=1\r\n" + part + "\r\n";
    }
    return sent + "0\r\nTrailer: x\r\n\r\n";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const qsizetype piece = data[0] % 64 + 1;
    QByteArray rest = fuzz::bytesOf(data + 1, size - 1);

    // Heads until a final one, as the exchange reads them.
    for (;;) {
        const qsizetype end = rest.indexOf("\r\n\r\n");
        if (end < 0)
            break;
        const std::optional<http1::Head> head = http1::parseHead(rest.left(end));
        rest.remove(0, end + 4);
        if (!head)
            return 0;
        for (const auto& [name, value] : head->headers) {
            FUZZ_CHECK(!name.isEmpty() && !name.contains(':') && !name.contains('\n'));
            FUZZ_CHECK(!value.contains('\n'));
        }
        if (head->status < 100 || head->status >= 200)
            break;
    }

    if (const std::optional<QByteArray> body = readChunked(rest, piece))
        FUZZ_CHECK(body->size() <= rest.size());
    // Whatever the bytes, spelled out in chunks of any size they come back unchanged.
    const std::optional<QByteArray> again = readChunked(chunked(rest, piece), 65 - piece);
    FUZZ_CHECK(again && *again == rest);
    return 0;
}
