// A recording stand-in for the rtc functions, so the transport's rules can be checked
// with its callbacks called directly and every library call observed.
#ifndef ZARVOLT_TESTS_NET_FAKE_RTC_H
#define ZARVOLT_TESTS_NET_FAKE_RTC_H

#include "rtc/rtc.h"

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace fake_rtc {

struct Call {
    Call(std::string fn_, int id_, std::string text_ = {}, std::string extra_ = {}, int size_ = 0)
        : fn(std::move(fn_)), id(id_), text(std::move(text_)), extra(std::move(extra_)), size(size_)
    {}
    std::string fn;    // e.g. "rtcSendMessage"
    int id;            // the object the call was made on (or the id a create returned)
    std::string text;  // message (text or bytes), URL, label, SDP or candidate
    std::string extra; // description type, media id
    int size;          // message size as passed, or the log level
    bool operator==(const Call &) const = default;
};

inline std::ostream &operator<<(std::ostream &os, const Call &c)
{
    return os << c.fn << "(" << c.id << ", \"" << c.text << "\", \"" << c.extra << "\", " << c.size << ")";
}

void reset();
std::vector<Call> calls();
std::vector<Call> calls_of(const std::string &fn);
void clear_calls();

// The next call of create function fn (e.g. "rtcCreateWebSocket") returns RTC_ERR_FAILURE.
void fail_next(const std::string &fn);
void set_open(int id, bool open);
// WebSockets created from now on report open at once (as one that connected very fast).
void open_on_create(bool open);
// Labels longer than the caller's buffer make rtcGetDataChannelLabel return RTC_ERR_TOO_SMALL.
void set_label(int dc, const std::string &label);
// What rtcGetWebSocketRemoteAddress reports for a socket; RTC_ERR_NOT_AVAIL until set.
void set_remote_address(int ws, const std::string &address);
void *user_pointer(int id);

struct Registered {
    rtcOpenCallbackFunc open = nullptr;
    rtcClosedCallbackFunc closed = nullptr;
    rtcErrorCallbackFunc error = nullptr;
    rtcMessageCallbackFunc message = nullptr;
    rtcDescriptionCallbackFunc description = nullptr;
    rtcCandidateCallbackFunc candidate = nullptr;
    rtcStateChangeCallbackFunc state = nullptr;
    rtcDataChannelCallbackFunc data_channel = nullptr;
    rtcWebSocketClientCallbackFunc client = nullptr;
};
Registered registered(int id);
// The init of the last rtcCreateDataChannelEx.
rtcDataChannelInit last_channel_init();
rtcConfiguration last_peer_config();
rtcWsServerConfiguration last_server_config();

} // namespace fake_rtc

#endif
