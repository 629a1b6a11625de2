/*
 * Holds the one set of board editor hooks, built on first use.
 */
#include "Canvas/WorkflowCanvasServices.h"

namespace kestrune {

WorkflowCanvasServices& WorkflowCanvasServices::shared() {
    static WorkflowCanvasServices services;
    return services;
}

}  // namespace kestrune
