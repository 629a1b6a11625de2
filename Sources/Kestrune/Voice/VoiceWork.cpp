#include "Voice/VoiceWork.h"

namespace kestrune::VoiceWork {

QThreadPool& pool() {
    static QThreadPool* shared = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(2);  // one recognition and one synthesis at a time
        p->setObjectName("VoiceWork");
        return p;
    }();
    return *shared;
}

}  // namespace kestrune::VoiceWork
