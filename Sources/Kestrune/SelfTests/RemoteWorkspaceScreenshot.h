#pragma once
// --screenshot-remote-workspace <path>: the workspace sidebar with one local and one remote
// workspace, dark Observatory, written as a PNG. No host, tunnel or daemon is contacted; the
// fixture host lives in a scratch defaults domain, never in the user's own.
#include <cstdint>
#include <string>

class QQuickItem;
class QQuickWindow;

namespace kestrune::RemoteWorkspaceScreenshot {

int32_t run(const std::string& outputPath);

// Shows the item alone in a window of that size, turns the main loop `slices` times for 0.05 s,
// grabs the window and writes it as PNG: 0 and "wrote <path>", or 1 and a "screenshot: ..." line
// on standard error.
int32_t capture(QQuickWindow& window, QQuickItem* view, int width, int height, int slices,
                const std::string& outputPath);

}  // namespace kestrune::RemoteWorkspaceScreenshot
