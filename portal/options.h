#pragma once

#include <filesystem>
#include <string>

namespace loftbay::portal {

struct Endpoint {
    std::string host; // as bound: an IPv6 address without brackets
    int port = 0;     // 0: the system picks one

    // host:port as a URL writes it, with brackets around an IPv6 address.
    std::string hostForUrl() const;
};

struct Options {
    Endpoint listen;
    Endpoint control{"127.0.0.1", 0};
    std::filesystem::path dataDir;
    std::filesystem::path seed;
    std::filesystem::path cert;
    std::filesystem::path key;
    bool help = false;
};

// Reads the command line. Throws std::invalid_argument with a one-line message.
Options parseOptions(int argc, char** argv);
Endpoint parseEndpoint(const std::string& text);
bool isLoopback(const std::string& host);
std::string usage();

} // namespace loftbay::portal
