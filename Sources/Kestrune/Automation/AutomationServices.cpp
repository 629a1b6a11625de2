/*
 * Holds the process-wide registry of automation services, created on first use.
 */
#include "Automation/AutomationServices.h"

namespace kestrune {

AutomationServices& AutomationServices::shared() {
    static AutomationServices services;
    return services;
}

}  // namespace kestrune
