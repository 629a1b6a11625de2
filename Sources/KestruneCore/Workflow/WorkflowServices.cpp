#include "Workflow/WorkflowServices.h"

namespace kestrune {

WorkflowServices& WorkflowServices::shared() {
    static WorkflowServices* services = new WorkflowServices();  // lives until the process ends
    return *services;
}

}  // namespace kestrune
