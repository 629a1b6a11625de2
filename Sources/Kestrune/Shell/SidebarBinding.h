#pragma once
// Hands the right sidebar what it needs of the window model it sits beside.
namespace kestrune {
void bindSidebarWindow();
}  // namespace kestrune
