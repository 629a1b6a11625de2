#pragma once
// Qt WebEngine costs an OpenGL share context, tens of MiB and a dozen threads: it starts with the
// first web view (a browser pane, the graph page), not with the application. Everything that
// makes a web view calls ensureWebEngine() first.
namespace kestrune::platform {

// Before the QGuiApplication exists. An OpenGL scene graph shares its contexts with web views
// only when the engine is set up this early, so then it is started here; with the software scene
// graph it waits for the first web view.
void prepareWebEngine(bool softwareScene);

// Starts the engine once; later calls do nothing. GUI thread.
void ensureWebEngine();
bool webEngineStarted();

}  // namespace kestrune::platform
