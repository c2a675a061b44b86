#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string_view>

namespace loftbay::fuzz {

// One reader of untrusted input, fed raw bytes; returns 0 as libFuzzer expects. Refusals the reader makes in
// its own terms (the portal error kinds, FormatError, JobFormatError, a document that is not a record) are
// expected and stay inside. Anything else leaves the function: another exception, a sanitizer report, or
// InvariantViolated when a result breaks what the reader promises (a record that does not read back as it
// was written, a bound that does not hold).
using FuzzFunction = int (*)(const std::uint8_t* data, std::size_t size);

struct FuzzTarget {
    const char* name; // the program is fuzz-<name>; its seed inputs live in tests/fuzz/corpus/<name>/
    FuzzFunction run;
};

std::span<const FuzzTarget> fuzzTargets();
const FuzzTarget* findFuzzTarget(std::string_view name);

class InvariantViolated : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

} // namespace loftbay::fuzz
