// Prints the audio device catalog as the monitor sees it: the capture devices of the
// sound cards with their stereo pairs and formats, and the default output.
// Usage: quorvel-audio-devices [--virtual-audio]

#include "app/audio_environment_factory.h"
#include "monitoring/audio_device_service.h"
#include "platform/linux/alsa_hardware.h"

#include <iostream>

using namespace quorvel;

namespace {

// A device may have no format to report, so the optional is tested before label() is called.
std::string formatText(const std::optional<AudioDeviceFormat>& format)
{
    return format ? format->label() : std::string("no single linear format");
}

// Takes hertz: 44100 is printed as 44.1 kHz. Zero, negative and NaN rates all fail the test and
// read as unknown.
std::string rateText(double rate)
{
    return rate > 0 ? formatFixed(1, rate / 1000.0) + " kHz" : std::string("unknown rate");
}

} // namespace

int main(int argc, char** argv)
{
    const auto kind = chooseAudioBackend(argc, argv);
    // The same devices the application would use, demo devices included for --virtual-audio.
    const AudioEnvironment environment = makeAudioEnvironment(kind);
    const auto hardware = environment.hardware;
    AudioDeviceService service(hardware);
    // Runs before the queries, so the card event line below reports the state after listening has
    // begun.
    service.startListening();

    std::cout << "Audio layer: " << (kind == AudioBackendKind::alsa ? "ALSA" : "virtual") << "\n";
    // The cast gives null for any other hardware, so the line is left out there instead of
    // claiming that cards are not watched.
    if (const auto* alsa = dynamic_cast<const AlsaAudioHardware*>(hardware.get()))
        std::cout << "Card events: " << (alsa->isWatchingCards() ? "watched through udev" : "not watched") << "\n";

    const auto inputs = service.inputDevices();
    std::cout << "\nInput devices (" << inputs.size() << ")\n";
    // An empty list is a valid result: the default output is still printed and the exit code stays
    // 0.
    if (inputs.empty())
        std::cout << "  none with two or more input channels\n";
    for (const auto& d : inputs) {
        std::cout << "  " << d.name << "\n"
                  << "    uid       " << d.uid << "  (object " << d.id << ")\n"
                  << "    format    " << rateText(d.nominalSampleRate) << ", " << formatText(d.physicalFormat) << "\n"
                  << "    buffer    " << d.bufferFrameSize << " frames\n"
                  << "    alive     " << (d.isAlive ? "yes" : "no") << "\n"
                  << "    channels  " << d.channelNames.size() << ":";
        // The first name follows the colon after a space and later ones after a comma, as in "2:
        // Left, Right".
        for (std::size_t c = 0; c < d.channelNames.size(); ++c)
            std::cout << (c ? ", " : " ") << d.channelNames[c];
        std::cout << "\n    pairs\n";
        // Each pair shows its id, a label made from the two channel numbers, and the names of both
        // channels.
        for (const auto& p : d.channelPairs)
            std::cout << "      " << p.id() << "  " << channelPairLabel(p.leftChannel, p.rightChannel) << " \u2014 Left: "
                      << p.leftName << " \u00b7 Right: " << p.rightName << "\n";
    }

    std::cout << "\nDefault output\n";
    // The device is read only inside this branch; without a default output the tool prints "none"
    // and still succeeds.
    if (const auto out = service.defaultOutputDevice()) {
        std::cout << "  " << out->name << "\n"
                  << "    uid       " << out->uid << "  (object " << out->id << ")\n"
                  << "    format    " << rateText(out->nominalSampleRate) << ", " << formatText(out->physicalFormat)
                  << "\n"
                  << "    buffer    " << out->bufferFrameSize << " frames\n"
                  << "    alive     " << (out->isAlive ? "yes" : "no") << "\n";
    } else {
        std::cout << "  none\n";
    }
    return 0;
}
