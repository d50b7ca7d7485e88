/*
 * Implements the plain, unencrypted Stream over a non-blocking socket descriptor that the caller
 * keeps owning. Read and write each make one system call, retry only on EINTR, and map the outcome
 * to IoStatus, so the I/O loop can wait for readiness, end the connection or report an error.
 */
#include "rtc/ws/stream.h"

#include "rtc/core/sockets.h"

#include <cerrno>

namespace rtc::ws {
namespace {

class PlainStream final : public Stream {
public:
    explicit PlainStream(int fd) : fd_(fd) {}

    IoResult read(uint8_t *buffer, size_t size) override
    {
        for (;;) {
            long got = sys::receive_bytes(fd_, buffer, size);
            if (got > 0)
                return {IoStatus::Done, static_cast<size_t>(got)};
            // A zero-byte receive is the peer's orderly shutdown, so it is reported as Closed
            // rather than as Done with zero bytes.
            if (got == 0)
                return {IoStatus::Closed};
            int error = sys::last_error();
            if (error == EINTR)
                continue;
            if (sys::would_block(error))
                return {IoStatus::WouldBlock};
            return {IoStatus::Failed, 0, error == ECONNRESET ? "connection reset" : sys::error_text(error)};
        }
    }

    IoResult write(const uint8_t *data, size_t size) override
    {
        for (;;) {
            long sent = sys::send_bytes(fd_, data, size);
            // A partial send is Done with the smaller count; the caller advances its offset and
            // calls again.
            if (sent >= 0)
                return {IoStatus::Done, static_cast<size_t>(sent)};
            int error = sys::last_error();
            if (error == EINTR)
                continue;
            if (sys::would_block(error))
                return {IoStatus::WouldBlock};
            // Resets get one fixed text, so a reset reads the same whether it was met while
            // reading or while writing.
            return {IoStatus::Failed, 0,
                    error == EPIPE || error == ECONNRESET ? "connection reset" : sys::error_text(error)};
        }
    }

    bool wants_write() const override { return false; }
    // Reads and writes share nothing but the descriptor, which lets senders write from their own
    // thread.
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
