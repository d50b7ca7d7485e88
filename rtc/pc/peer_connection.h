// A WebRTC peer connection carrying data channels only: JSEP negotiation
// (RFC 8829) of one data section, then ICE -> DTLS -> SCTP (RFC 8831 section 5).
// The C-interface methods may be called from any thread, also from inside our
// callbacks: they check what they can at once and post the rest to the I/O loop,
// where all protocol state lives. Nothing here blocks on the loop.
#pragma once

#include "rtc/core/entity.h"
#include "rtc/ice/agent.h"
#include "rtc/pc/data_channel.h"
#include "rtc/pc/dtls_transport.h"
#include "rtc/pc/sctp_transport.h"
#include "rtc/pc/sdp.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace rtc::pc {

// Data channels the remote side may have open on one connection at a time; further
// ones are closed as they are opened.
constexpr size_t max_remote_channels = 16;

// Tests replace the ICE agent with an in-memory one; nullptr restores the real agent.
using AgentFactory = std::shared_ptr<ice::Agent> (*)(const ice::AgentConfig &config, ice::AgentCallbacks callbacks);
void set_agent_factory(AgentFactory factory);

class PeerConnection : public Entity {
public:
    // nullptr when no certificate could be made.
    static std::shared_ptr<PeerConnection> create(const rtcConfiguration &config);
    explicit PeerConnection(std::shared_ptr<Certificate> certificate, ice::AgentConfig agent_config);
    ~PeerConnection() override;

    void set_local_description_callback(rtcDescriptionCallbackFunc callback);
    void set_local_candidate_callback(rtcCandidateCallbackFunc callback);
    void set_state_change_callback(rtcStateChangeCallbackFunc callback);
    void set_data_channel_callback(rtcDataChannelCallbackFunc callback);

    int set_remote_description(const char *sdp, const char *type);
    int add_remote_candidate(const char *candidate, const char *mid);
    // The channel is registered by the caller, then handed here.
    int add_data_channel(const std::shared_ptr<DataChannel> &channel);
    void close() override;

    // From DataChannel, any thread.
    void send_on_channel(const std::shared_ptr<DataChannel> &channel, uint32_t ppid, const uint8_t *data, size_t size);
    void close_channel(std::shared_ptr<DataChannel> channel);

private:
    std::shared_ptr<PeerConnection> self() { return std::static_pointer_cast<PeerConnection>(shared_from_this()); }

    static constexpr uint16_t local_sctp_port = default_sctp_port;

    // Runs `work` on the loop with this connection kept alive, under the drive lock.
    void post(std::function<void(PeerConnection &)> work);

    // Everything below runs on the loop thread, or under the drive lock (drive_lock.h).
    // Negotiation (peer_connection_negotiation.cpp).
    void on_remote_description(Description remote);
    void on_remote_candidate(std::string line);
    void send_local_description(DtlsSetup setup, const std::string &mid, const std::string &type);
    // Transports (peer_connection_transports.cpp).
    void ensure_agent();
    void on_ice_state(ice::AgentState state);
    void start_dtls();
    void prepare_sctp_behind_flight();
    void on_ice_data(const uint8_t *data, size_t size);
    bool ensure_dtls(); // false until the remote description has come
    void make_dtls_ahead();
    void make_dtls(bool is_client);
    void schedule_dtls_timer();
    void on_dtls_connected();
    void ensure_sctp(); // made, not yet started
    void on_sctp_connected();
    // Channels (peer_connection_channels.cpp).
    bool send_now(const DataChannel &channel, uint32_t ppid, const uint8_t *data, size_t size);
    void on_channel_added(std::shared_ptr<DataChannel> channel);
    void open_waiting_channels();
    void open_channel(const std::shared_ptr<DataChannel> &channel);
    void mark_channels_open(); // the association is up
    bool assign_stream(const std::shared_ptr<DataChannel> &channel);
    void on_sctp_message(uint16_t stream, uint32_t ppid, const uint8_t *data, size_t size);
    void on_dcep(uint16_t stream, const uint8_t *data, size_t size);
    void on_stream_reset(uint16_t stream);
    // Life cycle (peer_connection.cpp).
    void fail(rtcState state, const std::string &reason);
    void shut_down();
    void set_state(rtcState state);

    const std::shared_ptr<Certificate> certificate_;
    const ice::AgentConfig agent_config_;

    mutable std::mutex mutex_; // guards the callbacks and closed_
    rtcDescriptionCallbackFunc description_callback_ = nullptr;
    rtcCandidateCallbackFunc candidate_callback_ = nullptr;
    rtcStateChangeCallbackFunc state_callback_ = nullptr;
    rtcDataChannelCallbackFunc data_channel_callback_ = nullptr;
    bool closed_ = false;

    // Loop thread, under the drive lock; a sender may read them holding the lock.
    std::shared_ptr<ice::Agent> agent_;
    std::unique_ptr<DtlsTransport> dtls_;
    std::unique_ptr<SctpTransport> sctp_;
    std::optional<Description> local_, remote_;
    bool dtls_client_ = false;
    bool shut_down_ = false;
    rtcState state_ = RTC_NEW;
    uint64_t dtls_timer_ = 0;
    std::vector<std::string> early_candidates_;                      // before the remote description
    std::vector<std::shared_ptr<DataChannel>> unassigned_;           // waiting for the association to be set up
    std::vector<std::shared_ptr<DataChannel>> awaiting_association_; // OPEN sent, association not yet up
    std::map<uint16_t, std::shared_ptr<DataChannel>> channels_;
};

} // namespace rtc::pc
