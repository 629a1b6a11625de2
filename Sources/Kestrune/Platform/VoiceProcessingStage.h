#pragma once
// The call microphone's echo cancellation and noise suppression on the WebRTC audio processing
// library. Part of the media library only, so the application maps neither until a call.
#include "Platform/MediaBackend.h"

namespace kestrune::media {

// Null when the library refuses the rate.
VoiceProcessing* makeVoiceProcessing(int sampleRate);

}  // namespace kestrune::media
