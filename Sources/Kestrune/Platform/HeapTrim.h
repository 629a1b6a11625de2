#pragma once
// The C library's heap, kept small for a long-running window: fewer per-thread arenas (each keeps
// what its thread freed), and what the start freed given back once the window has settled.
namespace kestrune::platform {

// Before any thread but the main one exists.
void limitHeapArenas();

// Gives the heap's free pages back to the system `afterMs` after the event loop runs; once.
// GUI thread, once the application object exists.
void trimHeapAfterStart(int afterMs = 3000);

}  // namespace kestrune::platform
