#pragma once
// The sound server's default speaker and microphone, followed as the user changes them: Qt 6.4
// reads them once at its start and never says that they changed. Part of the media library.
#include <QByteArray>
#include <QObject>
#include <functional>

namespace kestrune::media {

namespace PulseDefaults {
// The default sink's and source's names (Qt's device ids) once the server has told them; empty
// before that, and without a PulseAudio-compatible server.
QByteArray sink();
QByteArray source();
// `changed` runs on the GUI thread after each change of the server's devices or defaults, until
// `context` goes.
void watch(QObject* context, std::function<void()> changed);
}  // namespace PulseDefaults

}  // namespace kestrune::media
