#include "../Git/LoopbackHTTPServer.cpp"
