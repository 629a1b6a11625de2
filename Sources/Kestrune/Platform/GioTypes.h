#pragma once
// GLib sets a type up on its first use, under locks that two threads' first uses at once can each
// hold for the other: a class set-up that names the D-Bus connection type waits for that type's
// own set-up, which waits for the class lock. The GIO types the keyring and the desktop settings
// share are set up here once, on one thread, before either uses them.

namespace kestrune::platform {

// Sets up GIO's D-Bus types once (later calls wait for the first); no I/O. Does nothing when
// GIO cannot be loaded.
void prepareGioTypes();

}  // namespace kestrune::platform
