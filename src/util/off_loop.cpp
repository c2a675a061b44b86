#include "util/off_loop.h"

namespace loftbay {

QThreadPool& readerPool() {
    // Two threads: reading is short, and the machines this runs on may have two cores.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool();
        p->setMaxThreadCount(2);
        p->setObjectName(QStringLiteral("readers"));
        return p;
    }();
    return *pool;
}

} // namespace loftbay
