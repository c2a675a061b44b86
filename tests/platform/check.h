#pragma once

// A small test runner for the platform layer's tests, which build without Qt (and for Windows, without it
// being there at all): each case is a function; a failed CHECK ends its case and is printed with its place.

#include "platform/files.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <initializer_list>
#include <string>

namespace loftbay::platform::test {

struct Failure : std::exception {
    std::string what_;
    explicit Failure(std::string what) : what_(std::move(what)) {}
    const char* what() const noexcept override { return what_.c_str(); }
};

#define CHECK(condition)                                                                                               \
    do {                                                                                                               \
        if (!(condition))                                                                                              \
            throw ::loftbay::platform::test::Failure(std::string(__FILE__) + ":" + std::to_string(__LINE__) +          \
                                                     ": " #condition);                                                 \
    } while (false)

struct Case {
    const char* name;
    void (*run)();
};

inline int runCases(std::initializer_list<Case> cases) {
    int passed = 0;
    int failed = 0;
    for (const Case& c : cases) {
        try {
            c.run();
            std::printf("PASS %s\n", c.name);
            ++passed;
        } catch (const std::exception& e) {
            std::printf("FAIL %s: %s\n", c.name, e.what());
            ++failed;
        }
        std::fflush(stdout);
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}

// A folder of its own under the system's temporary folder, removed with everything in it at the end.
class TempDir {
public:
    TempDir() {
        const auto base = std::filesystem::temp_directory_path();
        for (int i = 0;; ++i) {
            path_ = base / ("loftbay-platform-" + std::to_string(i));
            if (std::filesystem::create_directory(path_))
                break;
        }
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A path as the platform layer takes it: UTF-8.
inline std::string utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

// What a positioned read gives, as a string; a failed read fails the case.
inline std::string readString(FileHandle file, std::size_t want, std::int64_t offset) {
    std::string bytes(want, '\0');
    const ReadResult read = readAt(file, bytes, offset);
    CHECK(!read.error);
    bytes.resize(read.count);
    return bytes;
}

} // namespace loftbay::platform::test
