/*
 * Turns the input's authorization into a verdict and asks for the default device only when access
 * is authorized, so a refusal is reported as one whether or not a device exists.
 */
#include "platform/audio/MicrophoneCheck.h"

namespace quilo::platform {

MicrophoneCheck checkMicrophone(AudioInput& input)
{
    switch (input.authorizationStatus()) {
    case MicrophoneAuthorization::denied: return {MicrophoneCheck::Problem::refused};
    case MicrophoneAuthorization::notDetermined: return {MicrophoneCheck::Problem::noUsableSource};
    case MicrophoneAuthorization::authorized: break;
    }
    return {input.hasDefaultCaptureDevice() ? MicrophoneCheck::Problem::none
                                            : MicrophoneCheck::Problem::noUsableSource};
}

}  // namespace quilo::platform
