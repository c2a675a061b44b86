/*
 * Turns the command line into an Options value or throws std::invalid_argument. Arguments are
 * first collected as text by name, then checked for missing ones, and only then are the endpoints
 * parsed and the control host tested for loopback. Files and folders are not touched here, so a
 * path that does not exist still passes.
 */
#include "options.h"

#include <algorithm>
#include <arpa/inet.h>
#include <map>
#include <netinet/in.h>
#include <stdexcept>

namespace loftbay::portal {

// Returns the host alone; the caller appends the port. A colon marks an IPv6 address, as
// parseEndpoint() lets one into a host only from inside brackets.
std::string Endpoint::hostForUrl() const {
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

Endpoint parseEndpoint(const std::string& text) {
    auto bad = [&] { return std::invalid_argument("'" + text + "' is not HOST:PORT"); };
    // The last colon splits off the port, since an IPv6 host has colons of its own: "[::1]:8443"
    // gives "[::1]" and "8443", and the host is then stored as "::1".
    size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size())
        throw bad();
    std::string host = text.substr(0, colon);
    std::string port = text.substr(colon + 1);
    if (host.front() == '[') {
        if (host.size() < 3 || host.back() != ']')
            throw bad();
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string::npos) {
        throw bad(); // an IPv6 address needs brackets
    }
    // At most five digits, and at least one from the check above, so stoi() can neither overflow
    // nor throw.
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
        throw bad();
    int number = std::stoi(port);
    if (number > 65535)
        throw bad();
    return Endpoint{host, number};
}

// Works on the text without resolving names, so any host name but "localhost" counts as not
// loopback.
bool isLoopback(const std::string& host) {
    if (host == "localhost")
        return true;
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

// The default shown for --control-listen repeats the initializer of Options::control, so change
// both together.
std::string usage() {
    return "Usage: loftbay-portal --listen HOST:PORT --data DIR --seed FILE --cert PEM --key PEM\n"
           "                      [--control-listen HOST:PORT]\n"
           "\n"
           "Runs the reference upload portal over HTTPS.\n"
           "\n"
           "  --listen HOST:PORT          address of the portal; port 0 lets the system pick one\n"
           "  --data DIR                  data folder (created if missing); holds portal.db and ready.json\n"
           "  --seed FILE                 JSON seed loaded into a new database\n"
           "  --cert PEM, --key PEM       server certificate and private key\n"
           "  --control-listen HOST:PORT  loopback address of the control endpoint (default 127.0.0.1:0)\n"
           "  --help                      show this text\n"
           "\n"
           "When both listeners are up, DIR/ready.json holds the ports and the control token.\n"
           "SIGINT or SIGTERM stops the portal.\n";
}

Options parseOptions(int argc, char** argv) {
    Options options;
    std::map<std::string, std::string> values;
    const std::string known[] = {"--listen", "--control-listen", "--data", "--seed", "--cert", "--key"};
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            // Returns at once, so help works without the required options; a bad argument placed
            // before it still throws.
            options.help = true;
            return options;
        }
        std::string name = arg;
        std::string value;
        bool inlineValue = false;
        // Splits at the first "=", so a value may contain more: "--data=a=b" gives "a=b".
        if (auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            inlineValue = true;
        }
        if (std::find(std::begin(known), std::end(known), name) == std::end(known))
            throw std::invalid_argument("unknown argument '" + arg + "'");
        if (!inlineValue) {
            if (i + 1 >= argc)
                throw std::invalid_argument(name + " needs a value");
            // Takes the next argument whatever it looks like, even one starting with "--", and the
            // increment keeps the loop from reading it again.
            value = argv[++i];
        }
        if (value.empty())
            throw std::invalid_argument(name + " needs a value");
        // emplace() leaves an existing entry alone and reports false, which reveals a repeat in
        // either spelling.
        if (!values.emplace(name, value).second)
            throw std::invalid_argument(name + " is given twice");
    }
    for (const char* required : {"--listen", "--data", "--seed", "--cert", "--key"}) {
        if (!values.count(required))
            throw std::invalid_argument(std::string("missing ") + required);
    }
    options.listen = parseEndpoint(values["--listen"]);
    if (values.count("--control-listen"))
        options.control = parseEndpoint(values["--control-listen"]);
    // Checked after the optional override, so the default and a given address meet the same rule.
    if (!isLoopback(options.control.host))
        throw std::invalid_argument("--control-listen must be a loopback address, not " + options.control.host);
    options.dataDir = values["--data"];
    options.seed = values["--seed"];
    options.cert = values["--cert"];
    options.key = values["--key"];
    return options;
}

} // namespace loftbay::portal
