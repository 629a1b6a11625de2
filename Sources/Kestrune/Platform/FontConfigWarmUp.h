#pragma once
// The system's font configuration (every configuration file and font cache), loaded on a thread
// of its own while the window's views load: the first text the window lays out then finds it
// ready instead of reading it on the GUI thread.

namespace kestrune::platform {

// Starts the load and returns at once; does nothing where the library is not there.
void warmFontConfiguration();

}  // namespace kestrune::platform
