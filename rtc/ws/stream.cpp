#include "rtc/ws/stream.h"

#include <cerrno>
#include <cstring>

#include <sys/socket.h>

namespace rtc::ws {
namespace {

class PlainStream final : public Stream {
public:
    explicit PlainStream(int fd) : fd_(fd) {}

    IoResult read(uint8_t *buffer, size_t size) override
    {
        for (;;) {
            ssize_t got = ::recv(fd_, buffer, size, 0);
            if (got > 0)
                return {IoStatus::Done, static_cast<size_t>(got)};
            if (got == 0)
                return {IoStatus::Closed};
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return {IoStatus::WouldBlock};
            return {IoStatus::Failed, 0, errno == ECONNRESET ? "connection reset" : std::strerror(errno)};
        }
    }

    IoResult write(const uint8_t *data, size_t size) override
    {
        for (;;) {
            ssize_t sent = ::send(fd_, data, size, MSG_NOSIGNAL);
            if (sent >= 0)
                return {IoStatus::Done, static_cast<size_t>(sent)};
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return {IoStatus::WouldBlock};
            return {IoStatus::Failed, 0,
                    errno == EPIPE || errno == ECONNRESET ? "connection reset" : std::strerror(errno)};
        }
    }

    bool wants_write() const override { return false; }
    bool is_plain() const override { return true; }

private:
    int fd_;
};

} // namespace

std::unique_ptr<Stream> make_plain_stream(int fd)
{
    return std::make_unique<PlainStream>(fd);
}

} // namespace rtc::ws
