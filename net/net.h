// Networking transport shared by client and host: signaling over a WebSocket,
// one peer connection per peer with the data channels "reliable" and "fast",
// and a locked event queue drained by the thread that owns the connection.
#ifndef ZARVOLT_NET_H
#define ZARVOLT_NET_H

#include <cstdint>

// A host numbers its peers 0 to 63; a client has the single peer 0.
constexpr int MAX_PEERS = 64;

enum NetEventType : int32_t {
    NET_EVENT_OPEN = 1,    // both data channels are open; once a connection
    NET_EVENT_CLOSED = 2,  // the connection is gone; once a connection; frees the slot
    NET_EVENT_MESSAGE = 3, // one data-channel message of bytes
};

enum NetChannel : uint32_t {
    CHANNEL_RELIABLE = 0, // "reliable": ordered, reliable
    CHANNEL_FAST = 1,     // "fast": unordered, no retransmission
};

// What a poll hands out. data belongs to the queue and stays valid until the
// next poll of the same side; it is null when len is 0.
struct NetMessage {
    int32_t type;
    int32_t peer;    // the slot on the host, always 0 on the client
    int32_t channel; // NetChannel
    int32_t len;
    const uint8_t *data;
};

struct HostConfig {
    uint16_t ws_port;       // TCP port of the signaling server
    uint16_t ice_port;      // the one UDP port every peer connection uses for ICE
    const char *advertise;  // extra host addresses separated by ", "; null or empty for none
    const char *ice_server; // one STUN or TURN URL; null or empty for none
};

// Certificate chain and private key, both PEM files, for a signaling server that
// speaks "wss://". Kept beside HostConfig so that record stays as clients know it.
struct HostTls {
    const char *cert_file;
    const char *key_file;
};

// Client: all four on the client's main thread.
bool net_connect(const char *url);
bool net_poll(NetMessage *out);
bool net_send(uint32_t channel, const uint8_t *data, int32_t len);
void net_disconnect();

// Host: all on the host program's thread; host_on_client runs on the library's threads.
bool host_start(const HostConfig *cfg);
// host_start with TLS on the signaling server; a null tls is plain host_start.
bool host_start_tls(const HostConfig *cfg, const HostTls *tls);
// The port the signaling server listens on (the one picked when ws_port was 0); 0 when stopped.
uint16_t host_listen_port();
bool host_poll(NetMessage *out);
bool host_send(int32_t peer, uint32_t channel, const uint8_t *data, int32_t len);
void host_kick(int32_t peer);
void host_stop();
void host_on_client(int server, int ws, void *ptr);

// 0 when a signaling server on 127.0.0.1:port answers "ping" with "pong" within about 3 s, else 1.
int32_t healthcheck(uint16_t port);

#endif
