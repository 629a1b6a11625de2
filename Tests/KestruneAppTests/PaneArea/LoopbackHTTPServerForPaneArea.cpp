#include "../../KestruneCoreTests/Git/LoopbackHTTPServer.cpp"
