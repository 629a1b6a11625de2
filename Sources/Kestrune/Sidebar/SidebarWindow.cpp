/*
 * Holds the one resolver of the process, created on first use; it is set by assigning to the
 * returned reference.
 */
#include "Sidebar/SidebarWindow.h"

namespace kestrune::SidebarWindowAccess {

Resolver& resolver() {
    static Resolver r;
    return r;
}

}  // namespace kestrune::SidebarWindowAccess
