// The project manifest: any bytes are read or refused with a sentence, and a manifest that reads is
// saved and read back unchanged.

#include "capture/model/capture_error.h"
#include "capture/model/capture_json.h"
#include "fuzz_support.h"
#include "platform/json_writer.h"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CaptureProject project;
    try {
        project = decodeCaptureProjectJson(fuzz::bytesOf(data, size));
    } catch (const CaptureDecodingError& error) {
        FUZZ_CHECK(!error.message().empty());
        return 0;
    } catch (const CaptureError& error) {
        FUZZ_CHECK(!error.message().empty());
        return 0;
    }
    // The form a save writes.
    const QByteArray saved = writeJson(encodeCaptureProject(project), JsonWriteOptions {true, true});
    CaptureProject reread;
    try {
        reread = decodeCaptureProjectJson(saved);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "A saved manifest doesn't read back: %s\n", error.what());
        FUZZ_CHECK(false);
    }
    FUZZ_CHECK(reread == project);
    FUZZ_CHECK(writeJson(encodeCaptureProject(reread), JsonWriteOptions {true, true}) == saved);
    return 0;
}
