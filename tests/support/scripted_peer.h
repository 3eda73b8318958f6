#pragma once
// A stand-in on a port's socket that behaves as no brick would: it accepts
// one connection and runs a script against it on its own thread, so the
// control can block in a call meanwhile. Every wait and every flood is
// bounded in bytes and time, and the destructor stops the script.

#include "protocol/calllink.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace testsupport {

class ScriptedPeer {
public:
    class Conn;
    using Script = std::function<void(Conn&)>;

    // The connection the script works on; every call gives up once the
    // peer is told to stop.
    class Conn {
    public:
        Conn(int fd, const std::atomic<bool>& stop, const std::atomic<bool>& go) : m_fd(fd), m_stop(stop), m_go(go) {}

        // Waits (at most timeoutMs) until the test calls proceed(): the
        // script's next step then happens while the control is idle.
        bool awaitProceed(int timeoutMs = 10000)
        {
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
            while (!m_go && !m_stop && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return m_go;
        }

        // The next request from the control, or nothing after timeoutMs or
        // when the control has gone.
        std::optional<protocol::calllink::Message> readRequest(int timeoutMs = 5000)
        {
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
            for (;;) {
                if (auto m = m_decoder.next())
                    return m;
                if (m_decoder.failed() || m_stop || std::chrono::steady_clock::now() >= end)
                    return std::nullopt;
                pollfd p{m_fd, POLLIN, 0};
                if (::poll(&p, 1, 20) != 1)
                    continue;
                std::uint8_t buf[4096];
                const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
                if (n <= 0) {
                    closedByControl = true;
                    return std::nullopt;
                }
                m_decoder.feed(buf, static_cast<std::size_t>(n));
            }
        }

        bool send(const protocol::calllink::Message& m)
        {
            const std::vector<std::uint8_t> bytes = protocol::calllink::encode(m);
            return sendBytes(bytes.data(), bytes.size(), std::chrono::steady_clock::now() + std::chrono::seconds(5));
        }

        // A reply to request: status 0 and the given values.
        bool reply(const protocol::calllink::Message& request, std::vector<std::int16_t> values)
        {
            return send({protocol::calllink::Kind::Reply, request.id, request.seq, 0, std::move(values)});
        }

        // Sends m over and over, as fast as the control takes it, until the
        // control closes the connection or maxBytes or maxMs are reached.
        // Returns the bytes sent.
        std::size_t flood(const protocol::calllink::Message& m, std::size_t maxBytes, int maxMs)
        {
            std::vector<std::uint8_t> block;
            while (block.size() < 16384)
                protocol::calllink::encode(m, block);
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
            std::size_t sent = 0;
            while (sent < maxBytes && sendBytes(block.data(), block.size(), end))
                sent += block.size();
            return sent;
        }

        int fd() const { return m_fd; }
        bool closedByControl = false;

    private:
        bool sendBytes(const std::uint8_t* data, std::size_t size, std::chrono::steady_clock::time_point end)
        {
            std::size_t done = 0;
            while (done < size) {
                if (m_stop || std::chrono::steady_clock::now() >= end)
                    return false;
                const ssize_t n = ::send(m_fd, data + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n > 0) {
                    done += static_cast<std::size_t>(n);
                } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                    pollfd p{m_fd, POLLOUT, 0};
                    ::poll(&p, 1, 20);
                } else {
                    closedByControl = true;
                    return false;
                }
            }
            return true;
        }

        int m_fd;
        const std::atomic<bool>& m_stop;
        const std::atomic<bool>& m_go;
        protocol::calllink::Decoder m_decoder;
    };

    // Listens at path with the given backlog of connections not yet accepted.
    explicit ScriptedPeer(const std::string& path, int backlog = 4) : m_path(path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        ::unlink(path.c_str());
        m_listening = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                      ::listen(m_fd, backlog) == 0;
    }

    ~ScriptedPeer()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
        ::unlink(m_path.c_str());
    }

    bool listening() const { return m_listening; }

    // Accepts the first connection (waiting at most acceptMs) and runs script on it.
    void serve(Script script, int acceptMs = 10000)
    {
        m_thread = std::thread([this, script = std::move(script), acceptMs] {
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(acceptMs);
            while (!m_stop && std::chrono::steady_clock::now() < end) {
                pollfd p{m_fd, POLLIN, 0};
                if (::poll(&p, 1, 20) != 1)
                    continue;
                const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0)
                    break;
                Conn conn(fd, m_stop, m_go);
                script(conn);
                m_closedByControl = conn.closedByControl;
                ::close(fd);
                break;
            }
            m_finished = true;
        });
    }

    // Lets a script waiting in awaitProceed() go on.
    void proceed() { m_go = true; }
    // The script has ended (or never got a connection).
    bool finished() const { return m_finished; }
    // The control closed the connection while the script ran.
    bool closedByControl() const { return m_closedByControl; }

private:
    std::string m_path;
    int m_fd = -1;
    bool m_listening = false;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_go{false};
    std::atomic<bool> m_finished{false};
    std::atomic<bool> m_closedByControl{false};
};

}  // namespace testsupport
