#pragma once
// The engine's instance of one of the Kestrune module's singletons, importing the module first if
// no view has yet (its types are registered when it is first imported).
#include <QQmlComponent>
#include <QQmlEngine>
#include <QUrl>

namespace kestrune {

template <class T>
T* moduleSingleton(QQmlEngine& engine, const char* name) {
    int id = qmlTypeId("Kestrune", 1, 0, name);
    if (id < 0) {
        QQmlComponent importer(&engine);
        importer.setData("import Kestrune\nimport QtQml\nQtObject {}", QUrl());
        id = qmlTypeId("Kestrune", 1, 0, name);
    }
    return id < 0 ? nullptr : engine.singletonInstance<T*>(id);
}

}  // namespace kestrune
