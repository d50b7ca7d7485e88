/*
 * Stands in for the rtc C functions with one process-wide state guarded by a single mutex: each
 * call is appended to a log of Call entries, create functions hand out rising ids from 100 (or
 * RTC_ERR_FAILURE once per fail_next), and callback setters store the function pointers per id.
 * Tests arrange behaviour first (fail_next, set_open, open_on_create, set_label,
 * set_remote_address), then invoke stored callbacks through registered() and check the log with
 * calls or calls_of and the captured configs with the last_* getters. reset clears the log and
 * arrangements between tests but leaves next_id and the captured configs as they were.
 */
#include "fake_rtc.h"

#include <cstring>
#include <map>
#include <mutex>
#include <set>

namespace {

struct State {
    std::mutex mutex;
    std::vector<fake_rtc::Call> calls;
    // Names of create functions whose next call fails; each name is erased when used, so one
    // fail_next affects exactly one call.
    std::set<std::string> failing;
    // Ids that rtcIsOpen reports as open.
    std::set<int> open;
    std::map<int, std::string> labels;
    std::map<int, std::string> remote_addresses;
    std::map<int, void *> pointers;
    // Callbacks stored per id, including the server's client callback set by
    // rtcCreateWebSocketServer.
    std::map<int, fake_rtc::Registered> registered;
    rtcDataChannelInit channel_init{};
    rtcConfiguration peer_config{};
    rtcWsServerConfiguration server_config{};
    // Only ever grows and reset does not rewind it, so ids never repeat within one test process.
    int next_id = 100;
    bool open_on_create = false;
};

State &state()
{
    // A function-local static is built on first use with thread-safe initialisation, before any
    // caller can touch the mutex.
    static State s;
    return s;
}

std::string text_of(const char *data, int size)
{
    if (!data)
        return {};
    // A negative size is read as NUL-terminated text; otherwise exactly size bytes are kept,
    // embedded zeros included.
    return size < 0 ? std::string(data) : std::string(data, static_cast<size_t>(size));
}

void record(const std::string &fn, int id, std::string text = {}, std::string extra = {}, int size = 0)
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    s.calls.push_back({fn, id, std::move(text), std::move(extra), size});
}

int create(const std::string &fn, std::string text = {})
{
    State &s = state();
    int id;
    {
        std::lock_guard lock(s.mutex);
        // erase returns 1 only when fn was marked, so the failure is consumed here; a failed
        // create uses up no id.
        id = s.failing.erase(fn) ? RTC_ERR_FAILURE : s.next_id++;
    }
    // Called after the block above has released the lock, because record locks the same
    // non-recursive mutex.
    record(fn, id, std::move(text));
    return id;
}

template <typename F>
int set_callback(const char *fn, int id, F update)
{
    // Recorded even for a negative id, which then returns RTC_ERR_INVALID without storing
    // anything.
    record(fn, id);
    State &s = state();
    std::lock_guard lock(s.mutex);
    if (id < 0)
        return RTC_ERR_INVALID;
    // operator[] creates the entry the first time an id gets a callback.
    update(s.registered[id]);
    return RTC_ERR_SUCCESS;
}

} // namespace

namespace fake_rtc {

void reset()
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    s.calls.clear();
    s.failing.clear();
    s.open.clear();
    s.labels.clear();
    s.remote_addresses.clear();
    s.pointers.clear();
    s.registered.clear();
    // next_id and the captured configs are not reset.
    s.open_on_create = false;
}

std::vector<Call> calls()
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    return s.calls;
}

std::vector<Call> calls_of(const std::string &fn)
{
    // Filters a copy taken under the lock by calls(), so no lock is held while comparing.
    std::vector<Call> out;
    for (const Call &c : calls())
        if (c.fn == fn)
            out.push_back(c);
    return out;
}

void clear_calls()
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    s.calls.clear();
}

void fail_next(const std::string &fn)
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    s.failing.insert(fn);
}

void set_open(int id, bool open)
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    if (open)
        s.open.insert(id);
    else
        s.open.erase(id);
}

void open_on_create(bool open)
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    s.open_on_create = open;
}

void set_label(int dc, const std::string &label)
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    s.labels[dc] = label;
}

void set_remote_address(int ws, const std::string &address)
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    s.remote_addresses[ws] = address;
}

void *user_pointer(int id)
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.pointers.find(id);
    return it == s.pointers.end() ? nullptr : it->second;
}

Registered registered(int id)
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    // operator[] inserts an empty entry for an unknown id, so it reads back with every callback
    // null.
    return s.registered[id];
}

rtcDataChannelInit last_channel_init()
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    return s.channel_init;
}

rtcConfiguration last_peer_config()
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    return s.peer_config;
}

rtcWsServerConfiguration last_server_config()
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    return s.server_config;
}

} // namespace fake_rtc

extern "C" {

void rtcInitLogger(rtcLogLevel level, rtcLogCallbackFunc)
{
    // The log level is kept in the size field, and -1 stands for no object.
    record("rtcInitLogger", -1, {}, {}, level);
}
void rtcCleanup(void)
{
    record("rtcCleanup", -1);
}

void rtcSetUserPointer(int id, void *ptr)
{
    record("rtcSetUserPointer", id);
    State &s = state();
    std::lock_guard lock(s.mutex);
    s.pointers[id] = ptr;
}

void *rtcGetUserPointer(int id)
{
    return fake_rtc::user_pointer(id);
}

int rtcSetOpenCallback(int id, rtcOpenCallbackFunc cb)
{
    return set_callback("rtcSetOpenCallback", id, [&](fake_rtc::Registered &r) { r.open = cb; });
}
int rtcSetClosedCallback(int id, rtcClosedCallbackFunc cb)
{
    return set_callback("rtcSetClosedCallback", id, [&](fake_rtc::Registered &r) { r.closed = cb; });
}
int rtcSetErrorCallback(int id, rtcErrorCallbackFunc cb)
{
    return set_callback("rtcSetErrorCallback", id, [&](fake_rtc::Registered &r) { r.error = cb; });
}
int rtcSetMessageCallback(int id, rtcMessageCallbackFunc cb)
{
    return set_callback("rtcSetMessageCallback", id, [&](fake_rtc::Registered &r) { r.message = cb; });
}
int rtcSetLocalDescriptionCallback(int pc, rtcDescriptionCallbackFunc cb)
{
    return set_callback("rtcSetLocalDescriptionCallback", pc, [&](fake_rtc::Registered &r) { r.description = cb; });
}
int rtcSetLocalCandidateCallback(int pc, rtcCandidateCallbackFunc cb)
{
    return set_callback("rtcSetLocalCandidateCallback", pc, [&](fake_rtc::Registered &r) { r.candidate = cb; });
}
int rtcSetStateChangeCallback(int pc, rtcStateChangeCallbackFunc cb)
{
    return set_callback("rtcSetStateChangeCallback", pc, [&](fake_rtc::Registered &r) { r.state = cb; });
}
int rtcSetDataChannelCallback(int pc, rtcDataChannelCallbackFunc cb)
{
    return set_callback("rtcSetDataChannelCallback", pc, [&](fake_rtc::Registered &r) { r.data_channel = cb; });
}

int rtcSendMessage(int id, const char *data, int size)
{
    record("rtcSendMessage", id, text_of(data, size), {}, size);
    // Succeeds for any non-negative id, whether or not it was marked open.
    return id < 0 ? RTC_ERR_INVALID : RTC_ERR_SUCCESS;
}

bool rtcIsOpen(int id)
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    return s.open.count(id) != 0;
}

int rtcCreateWebSocket(const char *url)
{
    const int id = create("rtcCreateWebSocket", url ? url : "");
    State &s = state();
    std::lock_guard lock(s.mutex);
    // open_on_create applies only to sockets whose create succeeded.
    if (id >= 0 && s.open_on_create)
        s.open.insert(id);
    return id;
}
int rtcDeleteWebSocket(int ws)
{
    record("rtcDeleteWebSocket", ws);
    return RTC_ERR_SUCCESS;
}

int rtcCreateWebSocketServer(const rtcWsServerConfiguration *config, rtcWebSocketClientCallbackFunc cb)
{
    const int id = create("rtcCreateWebSocketServer");
    State &s = state();
    std::lock_guard lock(s.mutex);
    // Copied before the id is checked, so even a failed create replaces last_server_config.
    s.server_config = *config;
    if (id >= 0)
        s.registered[id].client = cb;
    return id;
}
int rtcDeleteWebSocketServer(int wsserver)
{
    record("rtcDeleteWebSocketServer", wsserver);
    return RTC_ERR_SUCCESS;
}
int rtcGetWebSocketServerPort(int)
{
    // Never reports a port, whatever id is given.
    return RTC_ERR_NOT_AVAIL;
}
int rtcGetWebSocketRemoteAddress(int ws, char *buffer, int size)
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    const auto it = s.remote_addresses.find(ws);
    if (it == s.remote_addresses.end())
        return RTC_ERR_NOT_AVAIL;
    // The needed size counts the terminating NUL: a 9-character address needs size 10 or more and
    // returns 10.
    if (static_cast<int>(it->second.size()) + 1 > size)
        return RTC_ERR_TOO_SMALL;
    std::memcpy(buffer, it->second.c_str(), it->second.size() + 1);
    return static_cast<int>(it->second.size()) + 1;
}

int rtcCreatePeerConnection(const rtcConfiguration *config)
{
    const int id = create("rtcCreatePeerConnection");
    State &s = state();
    std::lock_guard lock(s.mutex);
    s.peer_config = *config;
    return id;
}
int rtcDeletePeerConnection(int pc)
{
    record("rtcDeletePeerConnection", pc);
    return RTC_ERR_SUCCESS;
}

int rtcSetRemoteDescription(int pc, const char *sdp, const char *type)
{
    record("rtcSetRemoteDescription", pc, sdp ? sdp : "", type ? type : "");
    return RTC_ERR_SUCCESS;
}
int rtcAddRemoteCandidate(int pc, const char *cand, const char *mid)
{
    record("rtcAddRemoteCandidate", pc, cand ? cand : "", mid ? mid : "");
    return RTC_ERR_SUCCESS;
}

int rtcCreateDataChannel(int pc, const char *label)
{
    // Two entries per channel: this one carries the connection id, the one from create carries the
    // new channel id.
    record("rtcCreateDataChannel:on", pc, label);
    return create("rtcCreateDataChannel", label);
}
int rtcCreateDataChannelEx(int pc, const char *label, const rtcDataChannelInit *init)
{
    record("rtcCreateDataChannelEx:on", pc, label);
    const int id = create("rtcCreateDataChannelEx", label);
    State &s = state();
    std::lock_guard lock(s.mutex);
    // As with the server config, a failed create still replaces last_channel_init.
    s.channel_init = *init;
    return id;
}
int rtcDeleteDataChannel(int dc)
{
    record("rtcDeleteDataChannel", dc);
    return RTC_ERR_SUCCESS;
}

int rtcGetDataChannelLabel(int dc, char *buffer, int size)
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    // operator[] gives an empty label for an id never set, which copies just the NUL and returns
    // 1.
    const std::string &label = s.labels[dc];
    if (static_cast<int>(label.size()) + 1 > size)
        return RTC_ERR_TOO_SMALL;
    std::memcpy(buffer, label.c_str(), label.size() + 1);
    return static_cast<int>(label.size()) + 1;
}

} // extern "C"
