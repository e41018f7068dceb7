// Ownership of the socket handle; each OS file supplies close().
#include "platform/tcp_socket.hpp"

namespace vornek::platform {

TcpSocket::TcpSocket(TcpSocket&& other) noexcept : handle_(other.handle_) {
    other.handle_ = -1;
}

TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

TcpSocket::~TcpSocket() {
    close();
}

}  // namespace vornek::platform
