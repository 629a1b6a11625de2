#pragma once
// The C library's heap, kept small for a long-running window: fewer per-thread arenas (each keeps
// what its thread freed), and what the start freed given back once the window has settled.
namespace kestrune::platform {

// Before any thread but the main one exists.
void limitHeapArenas();

// Gives the heap's free pages back to the system `afterMs` after the event loop runs; once.
// GUI thread, once the application object exists.
void trimHeapAfterStart(int afterMs = 3000);

// Gives the heap's free pages back `afterMs` after the last of a burst of calls. Building,
// resizing or closing panes frees megabytes in scattered pieces the heap keeps resident. GUI thread.
void trimHeapSoon(int afterMs = 2000);

// How many times the heap was given back so far.
int heapTrims();

}  // namespace kestrune::platform
