// The entry point libFuzzer calls: one program per target, the target chosen when the program is built.
#include "targets.h"

#include <QLoggingCategory>
#include <cstdio>
#include <cstdlib>

#ifndef LOFTBAY_FUZZ_TARGET
#error "LOFTBAY_FUZZ_TARGET names the target this program runs"
#endif

namespace {

const loftbay::fuzz::FuzzTarget& chosenTarget() {
    static const loftbay::fuzz::FuzzTarget* target = loftbay::fuzz::findFuzzTarget(LOFTBAY_FUZZ_TARGET);
    if (!target) {
        std::fprintf(stderr, "no fuzz target named %s\n", LOFTBAY_FUZZ_TARGET);
        std::abort();
    }
    return *target;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The readers log what they drop at debug level; millions of runs need none of it.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    chosenTarget();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return chosenTarget().run(data, size);
}
