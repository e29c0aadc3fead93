/*
 * Checks the SHA-256 code against known digests, against Qt's result for input fed in pieces, and
 * for the rule that a finished Sha256 object takes no more input and gives no second digest.
 */
#include "cd/core/digest.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace quorvel {
namespace {

TEST(Sha256, KnownDigests)
{
    struct Case {
        QByteArray input;
        const char* digest;
    } const cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {QByteArray(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.digest);
        EXPECT_EQ(sha256DigestText(c.input), QLatin1String(c.digest));
    }
}

// Blocks of every length around the 64-byte compression block, fed in uneven pieces, agree with Qt's
// independent implementation.
TEST(Sha256, PiecewiseFeedingAgreesWithAnIndependentImplementation)
{
    std::mt19937 random(11);
    // Padding adds one byte and an 8-byte length, so 55 bytes are the most that fit one block with
    // it, and 56 need a second. The last size, 37635, ends 3 bytes into a block.
    for (int size : {1, 55, 56, 63, 64, 65, 127, 128, 4096, 9408 * 4 + 3}) {
        SCOPED_TRACE(size);
        QByteArray bytes(size, Qt::Uninitialized);
        for (char& b : bytes)
            b = char(random());
        Sha256 hash;
        for (qsizetype at = 0; at < bytes.size();) {
            // Pieces are at most 96 bytes and may be empty; an empty one leaves the position
            // unchanged and the loop draws again.
            const qsizetype piece = std::min<qsizetype>(bytes.size() - at, qsizetype(random() % 97));
            hash.add(QByteArrayView(bytes).sliced(at, piece));
            at += piece;
        }
        EXPECT_EQ(hash.finishText(), QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
    }
}

TEST(Sha256, AStateIsFinishedOnce)
{
    Sha256 hash;
    hash.add(QByteArrayView("x"));
    hash.finish();
    EXPECT_THROW(hash.finish(), std::logic_error);
    EXPECT_THROW(hash.add(QByteArrayView("y")), std::logic_error);
}

} // namespace
} // namespace quorvel
