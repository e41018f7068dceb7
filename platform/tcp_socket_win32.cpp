// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/os_error_win32.hpp"
#include "platform/tcp_socket.hpp"

namespace vornek::platform {
namespace {

SOCKET as_socket(std::intptr_t h) {
    return static_cast<SOCKET>(h);
}

// WinSock keeps one error code per thread, so read it before another WinSock call can replace it.
OsError socket_error() {
    return win32::error_from_code(static_cast<unsigned long>(WSAGetLastError()));
}

// WinSock is started once per process on first use and never cleaned up: nothing runs
// when the library unloads.
OsStatus ensure_winsock() {
    // The static initialiser runs once even if several threads connect at the same time. Its
    // result is kept, so a failed start is reported again on later calls and not retried.
    static const int started = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    // WSAStartup returns its error code directly; WSAGetLastError cannot be relied on before
    // WinSock has started.
    if (started != 0) return win32::error_from_code(static_cast<unsigned long>(started));
    return {};
}

// Builds the address in a structure of the right family, copies it into ss and returns the length
// that connect has to be given. Port, flow info and address end up in network order; the scope ID
// stays in host order.
int fill(const Endpoint& to, sockaddr_storage& ss) {
    std::memset(&ss, 0, sizeof ss);
    if (to.ipv6) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(to.port);
        a.sin6_flowinfo = htonl(to.flowinfo);
        a.sin6_scope_id = to.scope_id;
        std::memcpy(&a.sin6_addr, to.ip.data(), 16);
        std::memcpy(&ss, &a, sizeof a);
        return sizeof a;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(to.port);
    std::memcpy(&a.sin_addr, to.ip.data(), 4);
    std::memcpy(&ss, &a, sizeof a);
    return sizeof a;
}

OsStatus set_blocking(SOCKET s, bool blocking) {
    // FIONBIO takes the opposite sense: 1 switches blocking off.
    u_long nonblocking = blocking ? 0 : 1;
    if (ioctlsocket(s, FIONBIO, &nonblocking) != 0) return socket_error();
    return {};
}

// Waits for a non-blocking connect. select rather than WSAPoll: older WSAPoll never
// reports a refused connect.
OsStatus finish_connect(SOCKET s, std::uint32_t timeout_ms) {
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    // Windows reports a failed connect in the exception set, not the writable one. Without this
    // set a refused connect would look like a time-out.
    FD_SET(s, &failed);
    timeval tv{};
    tv.tv_sec = static_cast<long>(timeout_ms / 1000);
    // Split into seconds and the remaining microseconds: 2250 ms becomes 2 s and 250000 us.
    tv.tv_usec = static_cast<long>((timeout_ms % 1000) * 1000);
    // Windows ignores the first argument; it is there for compatibility with BSD sockets.
    const int r = select(0, nullptr, &writable, &failed, &tv);
    if (r == SOCKET_ERROR) return socket_error();
    if (r == 0) return win32::error_from_code(WSAETIMEDOUT);
    int err = 0;
    int len = sizeof err;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0)
        return socket_error();
    if (err != 0) return win32::error_from_code(static_cast<unsigned long>(err));
    // Not writable and no error recorded: treat as refused rather than connected.
    if (!FD_ISSET(s, &writable)) return win32::error_from_code(WSAECONNREFUSED);
    return {};
}

// WinSock takes lengths as int. A larger buffer is cut to INT_MAX bytes, and the returned count
// shows how much was really handled.
int clamp_len(std::size_t n) {
    return static_cast<int>(std::min<std::size_t>(n, INT_MAX));
}

}  // namespace

OsResult<TcpSocket> TcpSocket::connect(const Endpoint& to, std::uint32_t timeout_ms) {
    // Must come before the first socket call, which fails while WinSock is not started.
    if (auto st = ensure_winsock(); !st) return st.error();
    const SOCKET s = ::socket(to.ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return socket_error();
    // sock owns the handle from here, so a failure below closes it on return.
    TcpSocket sock(static_cast<std::intptr_t>(s));
    if (auto st = set_blocking(s, false); !st) return st.error();
    sockaddr_storage ss;
    const int len = fill(to, ss);
    if (::connect(s, reinterpret_cast<const sockaddr*>(&ss), len) != 0) {
        // WSAEWOULDBLOCK is what Windows reports for a connect still under way, where POSIX has
        // EINPROGRESS.
        if (WSAGetLastError() != WSAEWOULDBLOCK) return socket_error();
        if (auto st = finish_connect(s, timeout_ms); !st) return st.error();
    }
    if (auto st = set_blocking(s, true); !st) return st.error();
    return sock;
}

void TcpSocket::close() {
    // -1 marks an object that was closed or moved from. INVALID_SOCKET converts to the same value,
    // so one test covers both.
    if (handle_ != -1) closesocket(as_socket(handle_));
    handle_ = -1;
}

OsStatus TcpSocket::set_nodelay(bool on) {
    const BOOL v = on ? TRUE : FALSE;
    if (setsockopt(as_socket(handle_), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&v),
                   sizeof v) != 0)
        return socket_error();
    return {};
}

OsStatus TcpSocket::set_send_timeout(std::uint32_t ms) {
    // Windows takes this option as a DWORD of milliseconds, not as a timeval; 0 means no time-out.
    const DWORD v = ms;
    if (setsockopt(as_socket(handle_), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&v),
                   sizeof v) != 0)
        return socket_error();
    return {};
}

OsResult<std::size_t> TcpSocket::send(std::span<const std::uint8_t> bytes) {
    const int n = ::send(as_socket(handle_), reinterpret_cast<const char*>(bytes.data()),
                         clamp_len(bytes.size()), 0);
    // An expired send time-out arrives as WSAETIMEDOUT, so unlike on POSIX no code has to be
    // translated here. There is no SIGPIPE on Windows to suppress either.
    if (n == SOCKET_ERROR) return socket_error();
    return static_cast<std::size_t>(n);
}

OsResult<bool> TcpSocket::poll_readable(std::uint32_t ms) {
    WSAPOLLFD p{};
    p.fd = as_socket(handle_);
    p.events = POLLRDNORM;
    // A negative wait would never end, so large values are capped before the cast.
    const int wait = ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
    const int r = WSAPoll(&p, 1, wait);
    if (r == SOCKET_ERROR) return socket_error();
    // A closed or failed connection also makes the result positive, and the receive that follows
    // tells which it was.
    return r > 0;
}

// The socket is non-blocking only around this one receive, so writes always block.
OsResult<std::size_t> TcpSocket::receive_now(std::span<std::uint8_t> buf) {
    const SOCKET s = as_socket(handle_);
    if (auto st = set_blocking(s, false); !st) return st.error();
    const int n = ::recv(s, reinterpret_cast<char*>(buf.data()), clamp_len(buf.size()), 0);
    // Saved at once, because the ioctlsocket call in set_blocking may overwrite the thread's last
    // error.
    const int recv_error = n == SOCKET_ERROR ? WSAGetLastError() : 0;
    // Blocking mode is restored before the outcome of the receive is looked at, so that finding no
    // data, the ordinary WSAEWOULDBLOCK case, does not leave the socket non-blocking for the next
    // send.
    if (auto st = set_blocking(s, true); !st) return st.error();
    if (n == SOCKET_ERROR) return win32::error_from_code(static_cast<unsigned long>(recv_error));
    return static_cast<std::size_t>(n);
}

}  // namespace vornek::platform
