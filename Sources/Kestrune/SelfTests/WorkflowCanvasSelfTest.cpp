#include "SelfTests/WorkflowCanvasSelfTest.h"

#include "SelfTests/WorkflowRunnerSelfTest.h"

namespace kestrune::WorkflowCanvasSelfTest {

int32_t run() {
    if (int32_t status = WorkflowRunnerSelfTest::run(); status != 0) return status;
    // The board editor's own checks join here once the editor exists.
    return 0;
}

}  // namespace kestrune::WorkflowCanvasSelfTest
