// The Kestrune QML module lives in a static library: its plugin is linked in and imported here,
// once per program that loads its views.
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(KestrunePlugin)
