// Peer-connection and data-channel functions of rtc/rtc.h.
#include "rtc/core/log.h"
#include "rtc/core/registry.h"
#include "rtc/pc/data_channel.h"
#include "rtc/pc/peer_connection.h"
#include "rtc/rtc.h"

#include <cstring>

using namespace rtc;
using rtc::pc::DataChannel;
using rtc::pc::PeerConnection;

namespace {

// Looks up the id and, when the registry yields a PeerConnection for it, calls the given setter
// member on it with the callback; any other id gives RTC_ERR_INVALID.
template <typename Callback>
int set_pc_callback(int id, Callback callback, void (PeerConnection::*setter)(Callback))
{
    auto pc = registry::get_as<PeerConnection>(id);
    if (!pc)
        return RTC_ERR_INVALID;
    (pc.get()->*setter)(callback);
    return RTC_ERR_SUCCESS;
}

// A null label becomes empty and a null init leaves every option at its default. A positive
// maxPacketLifeTime wins over maxRetransmits: unreliable with lifetime 500 and retransmits 3 gives
// Limit::Lifetime 500. A reliable channel ignores both values.
rtc::pc::ChannelSettings settings_from(const char *label, const rtcDataChannelInit *init)
{
    rtc::pc::ChannelSettings settings;
    settings.label = label ? label : "";
    if (!init)
        return settings;
    using Limit = rtc::pc::ChannelOptions::Limit;
    const rtcReliability &r = init->reliability;
    settings.options.unordered = r.unordered;
    if (r.unreliable && r.maxPacketLifeTime > 0) {
        settings.options.limit = Limit::Lifetime;
        settings.options.limit_value = r.maxPacketLifeTime;
    } else if (r.unreliable) {
        settings.options.limit = Limit::Retransmits; // 0: sent once, never retransmitted
        settings.options.limit_value = r.maxRetransmits;
    }
    settings.protocol = init->protocol ? init->protocol : "";
    settings.negotiated = init->negotiated;
    // The stream id is taken only when the caller picks it or both sides negotiate the channel;
    // otherwise fixed_stream stays unset.
    if (init->manualStream || init->negotiated)
        settings.fixed_stream = init->stream;
    return settings;
}

} // namespace

extern "C" {

int rtcCreatePeerConnection(const rtcConfiguration *config)
{
    // A null config is read as a value-initialized one.
    rtcConfiguration zero{};
    auto pc = PeerConnection::create(config ? *config : zero);
    if (!pc)
        return RTC_ERR_FAILURE;
    return registry::add(pc);
}

int rtcDeletePeerConnection(int pc)
{
    return delete_entity<PeerConnection>(pc);
}

int rtcSetLocalDescriptionCallback(int pc, rtcDescriptionCallbackFunc cb)
{
    return set_pc_callback(pc, cb, &PeerConnection::set_local_description_callback);
}

int rtcSetLocalCandidateCallback(int pc, rtcCandidateCallbackFunc cb)
{
    return set_pc_callback(pc, cb, &PeerConnection::set_local_candidate_callback);
}

int rtcSetStateChangeCallback(int pc, rtcStateChangeCallbackFunc cb)
{
    return set_pc_callback(pc, cb, &PeerConnection::set_state_change_callback);
}

int rtcSetDataChannelCallback(int pc, rtcDataChannelCallbackFunc cb)
{
    return set_pc_callback(pc, cb, &PeerConnection::set_data_channel_callback);
}

int rtcSetRemoteDescription(int pc, const char *sdp, const char *type)
{
    auto peer = registry::get_as<PeerConnection>(pc);
    return peer ? peer->set_remote_description(sdp, type) : RTC_ERR_INVALID;
}

int rtcAddRemoteCandidate(int pc, const char *cand, const char *mid)
{
    auto peer = registry::get_as<PeerConnection>(pc);
    return peer ? peer->add_remote_candidate(cand, mid) : RTC_ERR_INVALID;
}

int rtcCreateDataChannel(int pc, const char *label)
{
    return rtcCreateDataChannelEx(pc, label, nullptr);
}

int rtcCreateDataChannelEx(int pc, const char *label, const rtcDataChannelInit *init)
{
    auto peer = registry::get_as<PeerConnection>(pc);
    if (!peer)
        return RTC_ERR_INVALID;
    // The channel is registered before the peer sees it, so a failure from either step can be
    // returned as it stands.
    auto channel = std::make_shared<DataChannel>(peer, settings_from(label, init));
    int id = registry::add(channel);
    if (id < 0)
        return id;
    int result = peer->add_data_channel(channel);
    // When the peer refuses the channel, its registry entry is removed again, so the caller never
    // holds an id for a channel that was not added.
    if (result < 0) {
        registry::remove(id);
        return result;
    }
    return id;
}

int rtcDeleteDataChannel(int dc)
{
    return delete_entity<DataChannel>(dc);
}

int rtcGetDataChannelLabel(int dc, char *buffer, int size)
{
    auto channel = registry::get_as<DataChannel>(dc);
    if (!channel)
        return RTC_ERR_INVALID;
    const std::string &label = channel->settings().label;
    // The buffer must hold the label plus its terminator: label "chat" needs size 5, and 5 is
    // returned. A null buffer or negative size counts as too small.
    if (!buffer || size < 0 || label.size() + 1 > size_t(size))
        return RTC_ERR_TOO_SMALL;
    std::memcpy(buffer, label.c_str(), label.size() + 1);
    return int(label.size() + 1);
}

} // extern "C"
