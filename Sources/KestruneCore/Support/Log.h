#pragma once
// The application's log: the system log, with the component's type name or an upper-case tag
// as prefix ("MemoryServerSupervisor: ...", "KRN-CKPT ..."); also standard error on a terminal,
// and only standard error where no system logger listens.
#include <functional>
#include <string>
#include <string_view>

namespace kestrune::log {

// "<component>: <message>"
void info(std::string_view component, std::string_view message);
void error(std::string_view component, std::string_view message);
// "<TAG> <message>" for the tagged lines ("KRN-ANNOUNCE", "KRN-CALL", ...).
void tagged(std::string_view tag, std::string_view message);

// Tests capture lines here instead of the system log; an empty function restores it.
void setSink(std::function<void(const std::string& line)> sink);
// The system logger's socket (/dev/log); tests point it elsewhere.
void setSyslogSocket(std::string path);

}  // namespace kestrune::log
