#pragma once
// The stages of preparing an on-device model (a voice, speech recognition) as the pages that
// offer the download show them.
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace kestrune {
namespace ModelPrep {
Q_NAMESPACE
QML_ELEMENT

enum class Stage { Idle, Downloading, Loading, Ready, Failed };
Q_ENUM_NS(Stage)

}  // namespace ModelPrep
}  // namespace kestrune
