#pragma once
// The control's end of a virtual brick's tower for the tests and benchmarks
// that speak to it byte by byte: the published path opened as a terminal in
// raw mode, and reads with a bound.

#include <QElapsedTimer>
#include <QFile>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <vector>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace testsupport {

class PtyEnd {
public:
    using Bytes = std::vector<std::uint8_t>;

    explicit PtyEnd(const QString& path)
    {
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios tio{};
        if (m_fd >= 0 && ::tcgetattr(m_fd, &tio) == 0) {
            ::cfmakeraw(&tio);
            ::tcsetattr(m_fd, TCSANOW, &tio);
        }
    }
    ~PtyEnd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    PtyEnd(const PtyEnd&) = delete;
    PtyEnd& operator=(const PtyEnd&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    bool send(const Bytes& bytes) { return ::write(m_fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()); }
    // Writes as fast as the terminal takes it (blocking).
    bool flood(const Bytes& bytes)
    {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(m_fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    // Reads until n bytes came or the bound passed; what came.
    Bytes read(std::size_t n, int timeoutMs = 5000)
    {
        Bytes out;
        QElapsedTimer clock;
        clock.start();
        while (out.size() < n && clock.elapsed() < timeoutMs) {
            if (!readable())
                continue;
            std::uint8_t buf[512];
            const ssize_t got = ::read(m_fd, buf, std::min(sizeof buf, n - out.size()));
            if (got <= 0)
                break;
            out.insert(out.end(), buf, buf + got);
        }
        return out;
    }
    // Reads until `want` has come (true) or the bound passed.
    bool readUntil(const Bytes& want, int timeoutMs)
    {
        Bytes seen;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeoutMs) {
            if (!readable())
                continue;
            std::uint8_t buf[512];
            const ssize_t got = ::read(m_fd, buf, sizeof buf);
            if (got <= 0)
                return false;
            seen.insert(seen.end(), buf, buf + got);
            if (std::search(seen.begin(), seen.end(), want.begin(), want.end()) != seen.end())
                return true;
        }
        return false;
    }
    // Reads what comes until nothing has come for quietMs; false when it
    // never stops within the bound.
    bool drain(int quietMs, int timeoutMs)
    {
        QElapsedTimer clock, quiet;
        clock.start();
        quiet.start();
        while (clock.elapsed() < timeoutMs) {
            if (readable()) {
                std::uint8_t buf[4096];
                if (::read(m_fd, buf, sizeof buf) > 0)
                    quiet.restart();
            }
            if (quiet.elapsed() >= quietMs)
                return true;
        }
        return false;
    }

private:
    // Whether a byte is there within a few milliseconds: short, so that the
    // benchmark's timings keep their precision.
    bool readable() const
    {
        pollfd p{m_fd, POLLIN, 0};
        return ::poll(&p, 1, 5) == 1;
    }

    int m_fd = -1;
};

}  // namespace testsupport
