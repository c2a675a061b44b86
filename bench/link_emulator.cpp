// link_emulator: a long, narrow link made out of loopback, for benchmarks.
//
// A TCP proxy: it accepts connections, opens one to the target for each and passes the bytes through
// untouched (TLS included), in order, after a one-way delay in each direction and through one rate cap per
// direction that every connection shares, as they would share the uplink and the downlink of a real line.
// The kernel here has no traffic shaping to do this.
//
//   link_emulator --listen 0 --target 127.0.0.1:8443 --delay-ms 40 --rate-mbit 100
//
// prints the port it listens on as one line on standard output, then runs until SIGINT or SIGTERM and prints
// what it carried on standard error.
//
// The model, per direction: bytes read at time t queue behind the bytes already on the link (FIFO, all
// connections together), take size / rate to go out, and are written to the other side `delay` after that,
// never before. Nothing is read while the link already holds more than --queue-ms of backlog (the buffer of
// the narrow hop), nor while a connection has more than --window-kib unacknowledged in one direction: a byte
// counts until one delay after it was written, the time its acknowledgement would take to come back, so one
// connection carries at most window / round trip, as over a real line. The TCP handshake's round trip is
// added to each connection (its first bytes arrive no earlier than they would after a real handshake); slow
// start and losses are not modelled. A FIN travels like data: a half-close reaches the other side one delay
// later, after the bytes before it. A reset or a write error ends both sides at once.
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <queue>
#include <signal.h>
#include <string>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

using Ns = std::int64_t;

Ns nowNs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return Ns(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

[[noreturn]] void die(const std::string& message) {
    std::fprintf(stderr, "link_emulator: %s\n", message.c_str());
    std::exit(2);
}

struct Options {
    std::string listenHost = "127.0.0.1";
    std::string listenPort = "0";
    std::string targetHost;
    std::string targetPort;
    double delayMs = 0;
    double rateMbit = 0; // 0: no cap
    std::int64_t windowBytes = 4 * 1024 * 1024;
    double queueMs = 25;
    bool trace = false;
};

const char* const kUsage =
    "Usage: link_emulator --target HOST:PORT [--listen [HOST:]PORT] [--delay-ms MS] [--rate-mbit MBIT]\n"
    "                     [--window-kib KIB] [--queue-ms MS] [--trace]\n"
    "\n"
    "  --listen      where to accept connections (default 127.0.0.1:0; port 0 picks one). The port is printed\n"
    "                on standard output.\n"
    "  --target      where each accepted connection is forwarded\n"
    "  --delay-ms    one-way delay added in each direction (default 0; 40 makes an 80 ms round trip)\n"
    "  --rate-mbit   rate cap of the whole link in each direction, Mbit/s (default 0: none)\n"
    "  --window-kib  most bytes one connection may have unacknowledged in one direction (default 4096)\n"
    "  --queue-ms    most backlog the link holds in one direction before it stops reading (default 25)\n"
    "  --trace       one line per read, half-close and close on standard error, in ms since the start\n";

// "HOST:PORT", "[V6]:PORT" or, when a port alone is allowed, "PORT".
std::pair<std::string, std::string> splitEndpoint(const std::string& text, const std::string& defaultHost) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) {
        if (defaultHost.empty())
            die("expected HOST:PORT, got \"" + text + "\"");
        return {defaultHost, text};
    }
    std::string host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    return {host, text.substr(colon + 1)};
}

double number(const std::string& name, const char* text, double low) {
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(value) || value < low)
        die(name + " needs a number of at least " + std::to_string(low));
    return value;
}

Options parseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc)
                die(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--listen") {
            std::tie(o.listenHost, o.listenPort) = splitEndpoint(value(), o.listenHost);
        } else if (arg == "--target") {
            std::tie(o.targetHost, o.targetPort) = splitEndpoint(value(), "");
        } else if (arg == "--delay-ms") {
            o.delayMs = number(arg, value(), 0);
        } else if (arg == "--rate-mbit") {
            o.rateMbit = number(arg, value(), 0);
        } else if (arg == "--window-kib") {
            o.windowBytes = std::int64_t(number(arg, value(), 64) * 1024);
        } else if (arg == "--queue-ms") {
            o.queueMs = number(arg, value(), 0);
        } else if (arg == "--trace") {
            o.trace = true;
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else {
            std::fprintf(stderr, "link_emulator: unknown option %s\n\n%s", arg.c_str(), kUsage);
            std::exit(2);
        }
    }
    if (o.targetHost.empty())
        die("--target is required");
    return o;
}

sockaddr_storage resolve(const std::string& host, const std::string& port, socklen_t* length, bool passive) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = passive ? AI_PASSIVE : 0;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (rc != 0 || !found)
        die("cannot resolve " + host + ":" + port + ": " + ::gai_strerror(rc));
    sockaddr_storage address{};
    std::memcpy(&address, found->ai_addr, found->ai_addrlen);
    *length = found->ai_addrlen;
    ::freeaddrinfo(found);
    return address;
}

void setNoDelay(int fd) {
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Closing with a zero linger sends a reset: the other side learns the connection broke, not that it ended.
void closeWithReset(int fd) {
    if (fd < 0)
        return;
    const linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd);
}

constexpr std::size_t kReadSize = 64 * 1024;
constexpr int kReadsPerTurn = 16; // then the other connections get their turn

// A block of bytes (or the FIN) on its way through the link.
struct Segment {
    Ns due = 0;
    std::vector<char> data;
    std::size_t written = 0;
    bool fin = false;
};

// One direction of one connection: bytes read from side `from`, written to the other side.
struct Direction {
    std::deque<Segment> inTransit;
    std::deque<std::pair<Ns, std::int64_t>> unacked; // written bytes and when their acknowledgement is back
    std::int64_t inFlight = 0;                       // read and not yet acknowledged
    Ns notBefore = 0;                                // the earliest arrival the handshake allows
    Ns lastDue = 0;
    bool sawFin = false;
    bool sentFin = false;
    bool pausedWindow = false;
    bool pausedLink = false;
    bool blockedWrite = false; // the receiving socket is full
};

struct Connection {
    std::uint64_t id = 0;
    int fd[2] = {-1, -1}; // 0: the accepted side, 1: the target side
    std::uint32_t mask[2] = {0, 0};
    bool registered[2] = {false, false};
    bool connecting = true;
    Direction dir[2]; // dir[s] carries bytes read from fd[s]
};

// The narrow hop of one direction, shared by every connection.
struct Link {
    double nsPerByte = 0;
    Ns freeAt = 0; // when the last byte queued so far has gone out
    Ns maxBacklog = 0;
    std::deque<std::uint64_t> waiting; // connections that stopped reading because the link was full
    bool wakeArmed = false;
    std::int64_t bytes = 0;
};

enum class TimerKind : std::uint8_t { deliver, ack, linkWake };

struct Timer {
    Ns when;
    std::uint64_t conn;
    TimerKind kind;
    std::uint8_t side;
    bool operator>(const Timer& other) const { return when > other.when; }
};

// epoll keys: connections are id * 2 + side; ids start at kFirstId, so the keys below are free for these.
constexpr std::uint64_t kListenKey = 0;
constexpr std::uint64_t kTimerKey = 1;
constexpr std::uint64_t kSignalKey = 2;
constexpr std::uint64_t kFirstId = 2;

class Emulator {
public:
    explicit Emulator(Options options) : m_options(std::move(options)) {
        m_delay = Ns(std::llround(m_options.delayMs * 1e6));
        for (Link& link : m_links) {
            link.nsPerByte = m_options.rateMbit > 0 ? 8e3 / m_options.rateMbit : 0;
            link.maxBacklog = Ns(std::llround(m_options.queueMs * 1e6));
        }
    }

    int listen() {
        socklen_t length = 0;
        const sockaddr_storage address = resolve(m_options.listenHost, m_options.listenPort, &length, true);
        m_listenFd = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (m_listenFd < 0)
            die(std::string("socket: ") + std::strerror(errno));
        const int one = 1;
        ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(m_listenFd, reinterpret_cast<const sockaddr*>(&address), length) != 0)
            die("cannot listen on " + m_options.listenHost + ":" + m_options.listenPort + ": " + std::strerror(errno));
        if (::listen(m_listenFd, 4096) != 0)
            die(std::string("listen: ") + std::strerror(errno));
        sockaddr_storage bound{};
        socklen_t boundLength = sizeof bound;
        ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&bound), &boundLength);
        m_target = resolve(m_options.targetHost, m_options.targetPort, &m_targetLength, false);
        return bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                           : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    }

    void run() {
        m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
        m_timerFd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
        sigset_t stopSignals;
        sigemptyset(&stopSignals);
        sigaddset(&stopSignals, SIGINT);
        sigaddset(&stopSignals, SIGTERM);
        ::sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
        const int signalFd = ::signalfd(-1, &stopSignals, SFD_NONBLOCK | SFD_CLOEXEC);
        if (m_epoll < 0 || m_timerFd < 0 || signalFd < 0)
            die(std::string("cannot set up the event loop: ") + std::strerror(errno));
        add(m_listenFd, EPOLLIN, kListenKey);
        add(m_timerFd, EPOLLIN, kTimerKey);
        add(signalFd, EPOLLIN, kSignalKey);
        m_start = nowNs();

        std::vector<epoll_event> events(256);
        while (true) {
            _armTimer();
            const int n = ::epoll_wait(m_epoll, events.data(), int(events.size()), -1);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                die(std::string("epoll_wait: ") + std::strerror(errno));
            }
            for (int i = 0; i < n; ++i) {
                const std::uint64_t key = events[i].data.u64;
                if (key == kListenKey)
                    _accept();
                else if (key == kTimerKey)
                    _timerFired();
                else if (key == kSignalKey)
                    return;
                else
                    _socketEvent(key / 2, int(key % 2), events[i].events);
            }
        }
    }

    void printTotals() const {
        std::fprintf(stderr,
                     "link_emulator: %llu connection(s), at most %zu at once; %lld bytes up, %lld bytes down; "
                     "%llu reset(s)\n",
                     static_cast<unsigned long long>(m_nextId - kFirstId), m_mostOpen,
                     static_cast<long long>(m_links[0].bytes), static_cast<long long>(m_links[1].bytes),
                     static_cast<unsigned long long>(m_resets));
    }

private:
    void add(int fd, std::uint32_t events, std::uint64_t key) {
        epoll_event ev{};
        ev.events = events;
        ev.data.u64 = key;
        if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev) != 0)
            die(std::string("epoll_ctl: ") + std::strerror(errno));
    }

    void _schedule(Ns when, std::uint64_t conn, TimerKind kind, int side) {
        m_timers.push(Timer{when, conn, kind, std::uint8_t(side)});
    }

    void _armTimer() {
        itimerspec spec{};
        if (!m_timers.empty()) {
            // Zero would disarm the timer: a time already past is one nanosecond.
            const Ns when = std::max<Ns>(m_timers.top().when, 1);
            if (when == m_armedFor)
                return;
            spec.it_value.tv_sec = when / 1'000'000'000;
            spec.it_value.tv_nsec = when % 1'000'000'000;
            m_armedFor = when;
        } else {
            if (m_armedFor == 0)
                return;
            m_armedFor = 0;
        }
        ::timerfd_settime(m_timerFd, TFD_TIMER_ABSTIME, &spec, nullptr);
    }

    void _trace(const Connection& c, const char* what, long long bytes = -1) const {
        if (!m_options.trace)
            return;
        const double ms = double(nowNs() - m_start) / 1e6;
        if (bytes >= 0)
            std::fprintf(stderr, "%10.3f c%llu %s %lld\n", ms, static_cast<unsigned long long>(c.id), what, bytes);
        else
            std::fprintf(stderr, "%10.3f c%llu %s\n", ms, static_cast<unsigned long long>(c.id), what);
    }

    Connection* _find(std::uint64_t id) {
        const auto it = m_connections.find(id);
        return it == m_connections.end() ? nullptr : it->second.get();
    }

    // Epoll interest of one side from the state of both directions. A socket with nothing to wait for leaves the
    // set: epoll reports a hang-up even to an empty mask, which would spin while reading is paused.
    void _update(Connection& c, int side) {
        if (c.fd[side] < 0)
            return;
        std::uint32_t mask = 0;
        const Direction& out = c.dir[side];
        if (side == 1 && c.connecting) {
            mask = EPOLLOUT;
        } else {
            if (!out.sawFin && !out.pausedWindow && !out.pausedLink)
                mask |= EPOLLIN;
            if (c.dir[1 - side].blockedWrite)
                mask |= EPOLLOUT;
        }
        if (mask == c.mask[side] && c.registered[side] == (mask != 0))
            return;
        epoll_event ev{};
        ev.events = mask;
        ev.data.u64 = c.id * 2 + std::uint64_t(side);
        if (mask == 0) {
            ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, c.fd[side], nullptr);
            c.registered[side] = false;
        } else {
            ::epoll_ctl(m_epoll, c.registered[side] ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, c.fd[side], &ev);
            c.registered[side] = true;
        }
        c.mask[side] = mask;
    }

    void _accept() {
        while (true) {
            const int client = ::accept4(m_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (client < 0) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK)
                    std::fprintf(stderr, "link_emulator: accept: %s\n", std::strerror(errno));
                return;
            }
            const int server = ::socket(m_target.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (server < 0) {
                std::fprintf(stderr, "link_emulator: socket: %s\n", std::strerror(errno));
                closeWithReset(client);
                continue;
            }
            setNoDelay(client);
            setNoDelay(server);
            const int rc = ::connect(server, reinterpret_cast<const sockaddr*>(&m_target), m_targetLength);
            if (rc != 0 && errno != EINPROGRESS) {
                ::close(server);
                closeWithReset(client);
                ++m_resets;
                continue;
            }
            auto c = std::make_unique<Connection>();
            c->id = m_nextId++;
            c->fd[0] = client;
            c->fd[1] = server;
            // A real connection spends a round trip on its handshake before the client may send, and the
            // server hears of it one delay after the client started.
            const Ns now = nowNs();
            c->dir[0].notBefore = now + 2 * m_delay;
            c->dir[1].notBefore = now + m_delay;
            Connection& ref = *c;
            m_connections.emplace(c->id, std::move(c));
            m_mostOpen = std::max(m_mostOpen, m_connections.size());
            _trace(ref, "open");
            _update(ref, 0);
            _update(ref, 1);
        }
    }

    void _socketEvent(std::uint64_t id, int side, std::uint32_t events) {
        Connection* c = _find(id);
        if (!c)
            return; // closed earlier in this batch
        if (side == 1 && c->connecting) {
            int error = 0;
            socklen_t length = sizeof error;
            ::getsockopt(c->fd[1], SOL_SOCKET, SO_ERROR, &error, &length);
            if (error != 0) {
                _trace(*c, "connect-failed");
                _abort(*c);
                return;
            }
            c->connecting = false;
            _update(*c, 1);
            _deliver(*c, 0);
            return;
        }
        if (events & EPOLLERR) {
            int error = 0;
            socklen_t length = sizeof error;
            ::getsockopt(c->fd[side], SOL_SOCKET, SO_ERROR, &error, &length);
            if (error != 0) {
                _abort(*c);
                return;
            }
        }
        if (events & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
            if (!c->dir[side].sawFin && !c->dir[side].pausedWindow && !c->dir[side].pausedLink)
                _pump(*c, side);
            c = _find(id);
            if (!c)
                return;
        }
        if (events & (EPOLLOUT | EPOLLHUP | EPOLLERR)) {
            if (c->dir[1 - side].blockedWrite) {
                c->dir[1 - side].blockedWrite = false;
                _deliver(*c, 1 - side);
            }
        }
    }

    void _releaseAcks(Direction& d, Ns now) {
        while (!d.unacked.empty() && d.unacked.front().first <= now) {
            d.inFlight -= d.unacked.front().second;
            d.unacked.pop_front();
        }
    }

    // Reads from side `side` onto the link until the socket is empty, the window or the link is full, or this
    // connection has had its turn.
    void _pump(Connection& c, int side) {
        Direction& d = c.dir[side];
        Link& link = m_links[side];
        static char buffer[kReadSize];
        for (int turn = 0; turn < kReadsPerTurn; ++turn) {
            const Ns now = nowNs();
            _releaseAcks(d, now);
            if (d.inFlight >= m_options.windowBytes) {
                d.pausedWindow = true;
                if (!d.unacked.empty())
                    _schedule(d.unacked.front().first, c.id, TimerKind::ack, side);
                break;
            }
            if (link.freeAt - now > link.maxBacklog) {
                d.pausedLink = true;
                link.waiting.push_back(c.id);
                if (!link.wakeArmed) {
                    link.wakeArmed = true;
                    _schedule(link.freeAt - link.maxBacklog, 0, TimerKind::linkWake, side);
                }
                break;
            }
            const std::size_t room = std::size_t(std::min<std::int64_t>(kReadSize, m_options.windowBytes - d.inFlight));
            const ssize_t n = ::recv(c.fd[side], buffer, room, 0);
            if (n > 0) {
                const Ns start = std::max(now, link.freeAt);
                link.freeAt = start + Ns(std::llround(double(n) * link.nsPerByte));
                link.bytes += n;
                Segment segment;
                segment.due = std::max(link.freeAt, d.notBefore) + m_delay;
                segment.data.assign(buffer, buffer + n);
                d.lastDue = segment.due;
                d.inFlight += n;
                const bool wasEmpty = d.inTransit.empty();
                d.inTransit.push_back(std::move(segment));
                if (wasEmpty)
                    _schedule(d.lastDue, c.id, TimerKind::deliver, side);
                _trace(c, side == 0 ? "up" : "down", n);
                continue;
            }
            if (n == 0) {
                // The FIN goes after the bytes before it and takes no room on the link.
                d.sawFin = true;
                Segment fin;
                fin.fin = true;
                fin.due = std::max({d.lastDue, now + m_delay, d.notBefore + m_delay});
                d.lastDue = fin.due;
                const bool wasEmpty = d.inTransit.empty();
                d.inTransit.push_back(std::move(fin));
                if (wasEmpty)
                    _schedule(d.lastDue, c.id, TimerKind::deliver, side);
                _trace(c, side == 0 ? "fin-up" : "fin-down");
                break;
            }
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                _abort(c);
                return;
            }
            break;
        }
        _update(c, side);
    }

    // Writes what is due of direction `side` to the other side.
    void _deliver(Connection& c, int side) {
        if (c.connecting)
            return; // everything waits for the target's connection; its completion delivers
        Direction& d = c.dir[side];
        const int to = c.fd[1 - side];
        const Ns now = nowNs();
        while (!d.inTransit.empty() && d.inTransit.front().due <= now) {
            Segment& head = d.inTransit.front();
            if (head.fin) {
                ::shutdown(to, SHUT_WR);
                d.sentFin = true;
                d.inTransit.pop_front();
                continue;
            }
            const ssize_t n =
                ::send(to, head.data.data() + head.written, head.data.size() - head.written, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    d.blockedWrite = true;
                    _update(c, 1 - side);
                    return;
                }
                _abort(c);
                return;
            }
            head.written += std::size_t(n);
            if (head.written < head.data.size())
                continue;
            d.unacked.emplace_back(now + m_delay, std::int64_t(head.data.size()));
            if (d.pausedWindow)
                _schedule(now + m_delay, c.id, TimerKind::ack, side);
            d.inTransit.pop_front();
        }
        if (!d.inTransit.empty())
            _schedule(d.inTransit.front().due, c.id, TimerKind::deliver, side);
        _update(c, 1 - side);
        if (c.dir[0].sentFin && c.dir[1].sentFin)
            _close(c);
    }

    void _timerFired() {
        std::uint64_t expirations = 0;
        [[maybe_unused]] const auto n = ::read(m_timerFd, &expirations, sizeof expirations);
        m_armedFor = -1; // fired: arm again whatever comes next
        const Ns now = nowNs();
        while (!m_timers.empty() && m_timers.top().when <= now) {
            const Timer timer = m_timers.top();
            m_timers.pop();
            if (timer.kind == TimerKind::linkWake) {
                _wakeLink(timer.side);
                continue;
            }
            Connection* c = _find(timer.conn);
            if (!c)
                continue;
            if (timer.kind == TimerKind::deliver) {
                if (!c->dir[timer.side].blockedWrite)
                    _deliver(*c, timer.side);
            } else {
                Direction& d = c->dir[timer.side];
                _releaseAcks(d, now);
                if (d.pausedWindow && d.inFlight < m_options.windowBytes) {
                    d.pausedWindow = false;
                    if (!d.pausedLink && !d.sawFin)
                        _pump(*c, timer.side);
                }
            }
        }
    }

    // The link has room again: the connections that waited for it read in turn, first come first.
    void _wakeLink(int side) {
        Link& link = m_links[side];
        link.wakeArmed = false;
        std::size_t turns = link.waiting.size();
        while (turns-- > 0 && !link.waiting.empty() && link.freeAt - nowNs() <= link.maxBacklog) {
            const std::uint64_t id = link.waiting.front();
            link.waiting.pop_front();
            Connection* c = _find(id);
            if (!c || !c->dir[side].pausedLink)
                continue;
            c->dir[side].pausedLink = false;
            _pump(*c, side);
        }
        if (!link.waiting.empty() && !link.wakeArmed) {
            link.wakeArmed = true;
            _schedule(std::max(link.freeAt - link.maxBacklog, nowNs()), 0, TimerKind::linkWake, side);
        }
    }

    void _close(Connection& c) {
        _trace(c, "close");
        for (int fd : c.fd)
            if (fd >= 0)
                ::close(fd);
        m_connections.erase(c.id);
    }

    void _abort(Connection& c) {
        _trace(c, "reset");
        ++m_resets;
        for (int fd : c.fd)
            closeWithReset(fd);
        m_connections.erase(c.id);
    }

    Options m_options;
    Ns m_delay = 0;
    Ns m_start = 0;
    int m_listenFd = -1;
    int m_epoll = -1;
    int m_timerFd = -1;
    Ns m_armedFor = -1;
    sockaddr_storage m_target{};
    socklen_t m_targetLength = 0;
    Link m_links[2];
    std::unordered_map<std::uint64_t, std::unique_ptr<Connection>> m_connections;
    std::priority_queue<Timer, std::vector<Timer>, std::greater<>> m_timers;
    std::uint64_t m_nextId = kFirstId;
    std::size_t m_mostOpen = 0;
    std::uint64_t m_resets = 0;
};

} // namespace

int main(int argc, char** argv) {
    const Options options = parseOptions(argc, argv);
    // Hundreds of connections take two descriptors each.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    ::signal(SIGPIPE, SIG_IGN);
    Emulator emulator(options);
    const int port = emulator.listen();
    std::printf("%d\n", port);
    std::fflush(stdout);
    emulator.run();
    emulator.printTotals();
    return 0;
}
