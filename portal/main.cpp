// loftbay-portal: the reference upload portal that tests, the demo and the benchmarks run the client against.

#include "auth.h"
#include "branding.h"
#include "db.h"
#include "faults.h"
#include "options.h"
#include "portal.h"
#include "seed.h"
#include "settings.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <httplib.h>
#include <iostream>
#include <nlohmann/json.hpp>
#include <pthread.h>
#include <signal.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace loftbay::portal;

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// The Debian build of cpp-httplib has its defaults compiled in: 5 requests per connection, a 5 s read
// time-out and a pool of max(8, cores - 1) threads. Chunk uploads need long-lived connections, reads that
// outlast the client's 60 s stall watchdog, and a worker for each of 16 client connections plus spares.
constexpr size_t kKeepAliveRequests = 1000;
constexpr time_t kReadTimeoutSeconds = 300;
constexpr time_t kWriteTimeoutSeconds = 60;
constexpr size_t kPortalThreads = 24;
constexpr size_t kControlThreads = 4;

int fail(int code, const std::string& message) {
    std::cerr << "loftbay-portal: " << message << std::endl;
    return code;
}

bool readable(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return in.good() && fs::is_regular_file(file);
}

void configure(httplib::Server& server, size_t threads) {
    server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    server.set_keep_alive_max_count(kKeepAliveRequests);
    server.set_read_timeout(kReadTimeoutSeconds, 0);
    server.set_write_timeout(kWriteTimeoutSeconds, 0);
    server.set_tcp_nodelay(true);
}

// Binds to the endpoint; the port actually bound, or -1.
int bindServer(httplib::Server& server, const Endpoint& endpoint) {
    if (endpoint.port == 0)
        return server.bind_to_any_port(endpoint.host);
    return server.bind_to_port(endpoint.host, endpoint.port) ? endpoint.port : -1;
}

// Written whole under a temporary name and renamed, so a reader never sees half of it.
bool writeReadyFile(const fs::path& file, const std::string& text) {
    fs::path temp = file;
    temp += ".tmp";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = ::fchmod(fd, 0600) == 0;
    size_t written = 0;
    while (ok && written < text.size()) {
        ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n <= 0)
            ok = false;
        else
            written += static_cast<size_t>(n);
    }
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(temp.c_str(), file.c_str()) != 0)
        ok = false;
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

// Runs one server's accept loop on a thread of its own.
class Listener {
public:
    explicit Listener(httplib::Server& server) : m_server(server) {
        m_thread = std::thread([this] {
            m_server.listen_after_bind();
            m_done = true;
        });
    }

    // True once the accept loop runs, false if it ended before it did.
    bool waitUntilRunning() {
        while (!m_server.is_running() && !m_done)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return !m_done;
    }

    void stop() {
        // stop() is a no-op until the loop has started; repeat until the thread is out of it.
        while (!m_done) {
            m_server.stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        m_thread.join();
    }

private:
    httplib::Server& m_server;
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

} // namespace

int main(int argc, char** argv) {
    Options options;
    try {
        options = parseOptions(argc, argv);
    } catch (const std::exception& e) {
        return fail(kExitUsage, std::string(e.what()) + " (see --help)");
    }
    if (options.help) {
        std::cout << usage();
        return 0;
    }

    // A peer that goes away mid-answer must cost one connection, not the process. Termination signals are
    // taken by sigwait() below; block them before any thread starts so that every thread inherits the mask.
    ::signal(SIGPIPE, SIG_IGN);
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    if (!readable(options.cert))
        return fail(kExitUsage, "cannot read certificate " + options.cert.string());
    if (!readable(options.key))
        return fail(kExitUsage, "cannot read private key " + options.key.string());

    httplib::SSLServer portal(options.cert.c_str(), options.key.c_str());
    if (!portal.is_valid())
        return fail(kExitUsage, "cannot load the certificate and key (not PEM, or not a pair)");

    nlohmann::json seed;
    try {
        seed = readSeed(options.seed);
    } catch (const std::exception& e) {
        return fail(kExitUsage, e.what());
    }

    std::error_code error;
    fs::create_directories(options.dataDir, error);
    if (error || !fs::is_directory(options.dataDir))
        return fail(kExitUsage, "cannot create data folder " + options.dataDir.string());
    fs::create_directories(options.dataDir / "uploads", error);
    if (error)
        return fail(kExitUsage, "cannot create the uploads folder in " + options.dataDir.string());
    const fs::path readyFile = options.dataDir / "ready.json";
    fs::remove(readyFile, error);

    std::unique_ptr<Db> db;
    ServerSettings settings;
    try {
        db = std::make_unique<Db>(options.dataDir / "portal.db");
        seedIfNew(*db, seed);
        settings = ServerSettings::load(*db);
    } catch (const std::exception& e) {
        return fail(kExitFailure, std::string("database: ") + e.what());
    }

    const fs::path seedDir = fs::absolute(options.seed).parent_path();
    std::unique_ptr<BrandingBook> branding;
    try {
        auto it = seed.find("branding");
        branding = std::make_unique<BrandingBook>(
            BrandingSettings::fromJson(it == seed.end() ? nlohmann::json() : *it, seedDir), seedDir);
    } catch (const std::invalid_argument& e) {
        return fail(kExitUsage, "seed file " + options.seed.string() + ": " + e.what());
    }

    FaultBook faults;
    PortalContext ctx{*db, faults, settings, fs::absolute(options.dataDir), *branding};

    configure(portal, kPortalThreads);
    installPortalRoutes(portal, ctx);
    closeNewConnectionsWhileOffline(portal.ssl_context(), faults);

    const std::string controlToken = randomHex(16);
    httplib::Server control;
    configure(control, kControlThreads);
    installControlRoutes(control, ctx, controlToken);

    int port = bindServer(portal, options.listen);
    if (port < 0)
        return fail(kExitFailure,
                    "cannot listen on " + options.listen.hostForUrl() + ":" + std::to_string(options.listen.port));
    int controlPort = bindServer(control, options.control);
    if (controlPort < 0)
        return fail(kExitFailure,
                    "cannot listen on " + options.control.hostForUrl() + ":" + std::to_string(options.control.port));

    Listener portalListener(portal);
    Listener controlListener(control);
    int code = 0;
    if (!portalListener.waitUntilRunning() || !controlListener.waitUntilRunning()) {
        code = fail(kExitFailure, "a listener stopped while starting");
    } else {
        nlohmann::ordered_json ready{
            {"port", port}, {"control_port", controlPort}, {"control_token", controlToken}, {"pid", ::getpid()}};
        if (!writeReadyFile(readyFile, ready.dump() + "\n")) {
            code = fail(kExitFailure, "cannot write " + readyFile.string());
        } else {
            std::cout << "loftbay-portal listening on https://" << options.listen.hostForUrl() << ":" << port
                      << std::endl;
            int signal = 0;
            sigwait(&stopSignals, &signal);
        }
    }

    portalListener.stop();
    controlListener.stop();
    fs::remove(readyFile, error);
    return code;
}
