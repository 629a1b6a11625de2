#pragma once
// The "--auto-call" start: a realtime voice call without user interaction, for reproducing call
// problems. KRN_NO_AUDIO=1 keeps the microphone and speaker out of it.
namespace kestrune::AutoCall {
void start();
}  // namespace kestrune::AutoCall
