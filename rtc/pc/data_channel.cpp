#include "rtc/pc/data_channel.h"

#include "rtc/core/log.h"
#include "rtc/pc/peer_connection.h"

#include <cstring>

namespace rtc::pc {

DataChannel::DataChannel(std::weak_ptr<PeerConnection> pc, ChannelSettings settings)
    : pc_(std::move(pc)), settings_(std::move(settings))
{
    // Game traffic: one hand-off to the pool per message was the largest cost of a busy
    // host; its open is on the way to a connection's first message.
    deliver_callbacks_on_loop();
}

// RFC 8831 section 6.6: an empty message goes out as one zero byte under its own PPID.
int DataChannel::send(const char *data, int size)
{
    if (!is_open())
        return RTC_ERR_NOT_AVAIL;
    if (!data && size != 0)
        return RTC_ERR_INVALID;
    bool text = size < 0;
    size_t length = text ? std::strlen(data) : size_t(size);
    if (length > max_message_size_)
        return RTC_ERR_INVALID;
    auto pc = pc_.lock();
    if (!pc)
        return RTC_ERR_NOT_AVAIL;
    uint32_t ppid = text ? (length ? ppid_string : ppid_string_empty) : (length ? ppid_binary : ppid_binary_empty);
    static const uint8_t zero = 0;
    const uint8_t *bytes = length ? reinterpret_cast<const uint8_t *>(data) : &zero;
    pc->send_on_channel(std::static_pointer_cast<DataChannel>(shared_from_this()), ppid, bytes, length ? length : 1);
    return RTC_ERR_SUCCESS;
}

void DataChannel::close()
{
    if (closed_.exchange(true))
        return;
    if (auto pc = pc_.lock())
        pc->close_channel(std::static_pointer_cast<DataChannel>(shared_from_this()));
}

void DataChannel::mark_open()
{
    if (closed_ || open_.exchange(true))
        return;
    RTC_LOG_DEBUG("data channel \"%s\" open", settings_.label.c_str());
    emit_open();
}

void DataChannel::mark_closed()
{
    closed_ = true;
    emit_closed();
}

void DataChannel::deliver(uint32_t ppid, const uint8_t *data, size_t size)
{
    const char *bytes = reinterpret_cast<const char *>(data);
    switch (ppid) {
    case ppid_string:
        emit_message(bytes, size, true);
        break;
    case ppid_binary:
        emit_message(bytes, size, false);
        break;
    case ppid_string_empty:
        emit_message("", 0, true);
        break;
    case ppid_binary_empty:
        emit_message("", 0, false);
        break;
    default:
        RTC_LOG_RATE_LIMITED(RTC_LOG_WARNING, "data channel message with unknown PPID %u dropped", ppid);
        break;
    }
}

} // namespace rtc::pc
