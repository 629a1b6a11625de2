#pragma once
// The application's log: the system log, with the component's type name or an upper-case tag
// as prefix ("MemoryServerSupervisor: ...", "KRN-CKPT ..."); also standard error on a terminal.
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

}  // namespace kestrune::log
