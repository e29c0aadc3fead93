/*
 * Supplies the default wait, which really suspends the calling thread.
 */
#include "platform/audio_io.h"

#include <thread>

namespace quorvel::audio {

void AudioSystem::sleepFor(std::chrono::nanoseconds duration) { std::this_thread::sleep_for(duration); }

} // namespace quorvel::audio
