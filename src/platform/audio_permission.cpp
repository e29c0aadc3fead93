/*
 * Maps a microphone permission to a static string spelled like its enumerator; a value outside the
 * enumeration falls past the switch and reads as "restricted".
 */
#include "platform/audio_permission.h"

namespace quorvel {

const char* microphonePermissionName(MicrophonePermission permission)
{
    switch (permission) {
    case MicrophonePermission::notDetermined:
        return "notDetermined";
    case MicrophonePermission::authorized:
        return "authorized";
    case MicrophonePermission::denied:
        return "denied";
    case MicrophonePermission::restricted:
        return "restricted";
    }
    return "restricted";
}

} // namespace quorvel
