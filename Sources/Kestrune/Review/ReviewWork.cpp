#include "Review/ReviewWork.h"

namespace kestrune::ReviewWork {

QThreadPool& pool() {
    static QThreadPool* shared = [] {
        auto* p = new QThreadPool;
        // Merges are serialised by the gate; a few threads cover diffs and forge requests.
        p->setMaxThreadCount(4);
        p->setObjectName("ReviewWork");
        return p;
    }();
    return *shared;
}

}  // namespace kestrune::ReviewWork
