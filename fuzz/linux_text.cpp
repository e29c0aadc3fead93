// The Linux text the program reads from the kernel and the sandbox: /proc hw_params, mountinfo,
// device names, a Flatpak's .flatpak-info. The first byte picks the parser.

#include "fuzz_support.h"
#include "platform/app_identity.h"
#include "platform/linux/alsa_hardware.h"
#include "platform/linux/alsa_permission.h"
#include "platform/linux/udev_sound_monitor.h"
#include "platform/linux/udisks_eject.h"

#include <cstdlib>
#include <fstream>
#include <string>

using namespace quorvel;

namespace {

// One folder for the process, standing in for the root of a sandboxed system.
const std::string& sandboxRoot()
{
    static const std::string root = [] {
        std::string pattern = "/tmp/quorvel-fuzz-XXXXXX";
        FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
        return pattern;
    }();
    return root;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 5) {
    case 0:
        if (const auto config = alsa::parseHwParams(text)) {
            FUZZ_CHECK(!config->format.empty());
            alsa::streamFormat(config->format, double(config->rate), config->channels);
        }
        break;
    case 1:
        for (const std::string& numbers : udisksEject::mountedDeviceNumbers(QByteArray::fromStdString(text)))
            FUZZ_CHECK(numbers.find(':') != std::string::npos);
        break;
    case 2: {
        const int card = soundCardIndexFromSysname(text);
        FUZZ_CHECK(card >= -1);
        alsa::isCapturePcmNode(text);
        break;
    }
    case 3: {
        // The object name after the fixed prefix: every character escaped into [A-Za-z0-9_].
        const QString path = udisksEject::blockObjectPath(QString::fromStdString(text));
        for (const QChar c : QStringView(path).sliced(path.lastIndexOf(u'/') + 1))
            FUZZ_CHECK((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_');
        break;
    }
    default: {
        {
            std::ofstream out(sandboxRoot() + "/.flatpak-info", std::ios::binary | std::ios::trunc);
            out << text;
        }
        const SandboxFacts facts = readSandboxFacts(sandboxRoot(), [](const std::string&) { return std::nullopt; });
        FUZZ_CHECK(facts.status != 0 || facts.sandboxed.has_value());
        break;
    }
    }
    return 0;
}
