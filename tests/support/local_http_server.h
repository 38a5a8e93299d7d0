#pragma once

// A tiny HTTP server on 127.0.0.1 for tests of network code: it runs on a
// thread of its own, answers every connection with one canned reply, and logs
// the request lines it received and how many connections the client closed.
// Every wait in it is bounded, and it stops when destroyed.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {
struct CannedReply
{
    // The raw bytes sent back: status line, headers, blank line and body.
    std::string bytes;
    // Send the bytes in pieces of this size, each after a pause; 0: all at once.
    std::size_t pieceBytes = 0;
    int pauseMs = 0;
    // False: read the request, then hold the connection without answering.
    bool answer = true;
};

inline std::string httpReply(int status, const std::string& body, const std::string& extraHeaders = {},
                             bool announceLength = true)
{
    std::string reply = "HTTP/1.1 " + std::to_string(status) + " Canned\r\n";
    reply += "Content-Type: application/json\r\nConnection: close\r\n";
    if (announceLength)
        reply += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    reply += extraHeaders;
    reply += "\r\n";
    return reply + body;
}

class LocalHttpServer
{
public:
    explicit LocalHttpServer(CannedReply replyToUse)
        : reply(std::move(replyToUse))
    {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        socklen_t length = sizeof(address);
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(listener, 8) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port = ntohs(address.sin_port);
        worker = std::thread([this] { serve(); });
    }

    ~LocalHttpServer()
    {
        stopping = true;
        if (worker.joinable())
            worker.join();
        if (listener >= 0)
            ::close(listener);
    }

    bool isListening() const { return port != 0; }
    std::string url(const std::string& path = "/plugin-versions.json") const
    {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }

    std::vector<std::string> requests() const
    {
        const std::lock_guard<std::mutex> lock(logMutex);
        return requestLines;
    }
    std::size_t requestCount() const { return requests().size(); }
    int closedByClient() const { return clientCloses.load(); }

    // Waits until the predicate holds or the time is up; returns the predicate.
    template <typename Predicate>
    static bool waitFor(Predicate predicate, int timeoutMs)
    {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!predicate())
        {
            if (std::chrono::steady_clock::now() >= giveUp)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

private:
    static constexpr int pollMs = 20;

    // Waits for the socket to become readable (or closed) while not stopping.
    bool waitReadable(int fd)
    {
        while (!stopping)
        {
            pollfd p{fd, POLLIN, 0};
            const int r = ::poll(&p, 1, pollMs);
            if (r > 0)
                return true;
            if (r < 0 && errno != EINTR)
                return false;
        }
        return false;
    }

    void serve()
    {
        while (waitReadable(listener))
        {
            const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            handle(client);
            ::close(client);
        }
    }

    void handle(int client)
    {
        std::string request;
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < 16384)
        {
            if (!waitReadable(client))
                return;
            char buffer[1024];
            const auto got = ::recv(client, buffer, sizeof buffer, 0);
            if (got <= 0)
            {
                ++clientCloses;
                return;
            }
            request.append(buffer, static_cast<std::size_t>(got));
        }

        {
            const std::lock_guard<std::mutex> lock(logMutex);
            requestLines.push_back(request.substr(0, request.find("\r\n")));
        }

        if (!reply.answer)
        {
            waitForClientClose(client);
            return;
        }

        const auto piece = reply.pieceBytes == 0 ? reply.bytes.size() : reply.pieceBytes;
        for (std::size_t sent = 0; sent < reply.bytes.size() && !stopping;)
        {
            const auto n = std::min(piece, reply.bytes.size() - sent);
            if (!sendAll(client, reply.bytes.data() + sent, n))
            {
                ++clientCloses;
                return;
            }
            sent += n;
            if (reply.pauseMs > 0 && sent < reply.bytes.size())
                std::this_thread::sleep_for(std::chrono::milliseconds(reply.pauseMs));
        }
        ::shutdown(client, SHUT_WR);
        waitForClientClose(client);
    }

    bool sendAll(int client, const char* data, std::size_t size)
    {
        while (size > 0 && !stopping)
        {
            pollfd p{client, POLLOUT, 0};
            const int r = ::poll(&p, 1, pollMs);
            if (r < 0 && errno != EINTR)
                return false;
            if (r <= 0)
                continue;
            const auto n = ::send(client, data, size, MSG_NOSIGNAL);
            if (n < 0)
                return false;
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return size == 0;
    }

    void waitForClientClose(int client)
    {
        while (waitReadable(client))
        {
            char buffer[1024];
            const auto got = ::recv(client, buffer, sizeof buffer, 0);
            if (got <= 0)
            {
                ++clientCloses;
                return;
            }
        }
    }

    const CannedReply reply;
    int listener = -1;
    int port = 0;
    std::atomic<bool> stopping{false};
    std::atomic<int> clientCloses{0};
    mutable std::mutex logMutex;
    std::vector<std::string> requestLines;
    std::thread worker;
};
} // namespace testsupport
