// Public interface of the rtc library: WebSocket client and server, WebRTC peer
// connections and data channels, behind plain C functions on integer ids.
// Every call returns an id (0 or more), RTC_ERR_SUCCESS, or a negative RTC_ERR_* code.
// Callbacks run on the library's threads, never with a library lock held.
#ifndef ZARVOLT_RTC_H
#define ZARVOLT_RTC_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RTC_ERR_SUCCESS   0
#define RTC_ERR_INVALID   -1 // an argument is malformed or an id is unknown
#define RTC_ERR_FAILURE   -2 // the operation failed at run time
#define RTC_ERR_NOT_AVAIL -3 // nothing to report, or not possible in this state
#define RTC_ERR_TOO_SMALL -4 // the caller's buffer is too small

typedef enum {
    RTC_NEW = 0,
    RTC_CONNECTING = 1,
    RTC_CONNECTED = 2,
    RTC_DISCONNECTED = 3,
    RTC_FAILED = 4,
    RTC_CLOSED = 5
} rtcState;

typedef enum {
    RTC_LOG_NONE = 0,
    RTC_LOG_FATAL = 1,
    RTC_LOG_ERROR = 2,
    RTC_LOG_WARNING = 3,
    RTC_LOG_INFO = 4,
    RTC_LOG_DEBUG = 5,
    RTC_LOG_VERBOSE = 6
} rtcLogLevel;

typedef void (*rtcLogCallbackFunc)(rtcLogLevel level, const char *message);
typedef void (*rtcDescriptionCallbackFunc)(int pc, const char *sdp, const char *type, void *ptr);
typedef void (*rtcCandidateCallbackFunc)(int pc, const char *cand, const char *mid, void *ptr);
typedef void (*rtcStateChangeCallbackFunc)(int pc, rtcState state, void *ptr);
typedef void (*rtcDataChannelCallbackFunc)(int pc, int dc, void *ptr);
typedef void (*rtcOpenCallbackFunc)(int id, void *ptr);
typedef void (*rtcClosedCallbackFunc)(int id, void *ptr);
typedef void (*rtcErrorCallbackFunc)(int id, const char *error, void *ptr);
// size >= 0: that many bytes of binary; size < 0: a NUL-terminated text.
typedef void (*rtcMessageCallbackFunc)(int id, const char *message, int size, void *ptr);
typedef void (*rtcWebSocketClientCallbackFunc)(int wsserver, int ws, void *ptr);

// Logging. Without a callback, lines go to the standard error stream.
// May be called again to change the level.
void rtcInitLogger(rtcLogLevel level, rtcLogCallbackFunc cb);

// Closes every object and joins every thread; the library is usable again after.
void rtcCleanup(void);

void rtcSetUserPointer(int id, void *ptr);
void *rtcGetUserPointer(int id);

// Common to WebSockets and data channels.
int rtcSetOpenCallback(int id, rtcOpenCallbackFunc cb);
int rtcSetClosedCallback(int id, rtcClosedCallbackFunc cb);
int rtcSetErrorCallback(int id, rtcErrorCallbackFunc cb);
int rtcSetMessageCallback(int id, rtcMessageCallbackFunc cb);
int rtcSendMessage(int id, const char *data, int size);
bool rtcIsOpen(int id);

// WebSocket client: "ws://" or "wss://" URLs.
int rtcCreateWebSocket(const char *url);
int rtcDeleteWebSocket(int ws);

// WebSocket server. Zero members mean the defaults: no TLS, every address,
// IPv4 and IPv6, the library's time-out and message size.
typedef struct {
    uint16_t port;
    bool enableTls;
    const char *certificatePemFile;
    const char *keyPemFile;
    const char *keyPemPass;
    const char *bindAddress;
    int connectionTimeout; // milliseconds; 0 default, negative none
    int maxMessageSize;    // bytes; 0 default
} rtcWsServerConfiguration;

int rtcCreateWebSocketServer(const rtcWsServerConfiguration *config, rtcWebSocketClientCallbackFunc cb);
int rtcDeleteWebSocketServer(int wsserver);
int rtcGetWebSocketServerPort(int wsserver);
// The peer's "address:port" ("[v6]:port" for IPv6): bytes written including the NUL,
// RTC_ERR_TOO_SMALL (buffer untouched) when it does not fit, RTC_ERR_NOT_AVAIL while a
// client socket has not connected yet.
int rtcGetWebSocketRemoteAddress(int ws, char *buffer, int size);

// Peer connections. All members zero: no ICE server, automatic negotiation, any port.
typedef struct {
    const char **iceServers; // "stun:host:port", "turn:user:password@host:port"
    int iceServersCount;
    const char *bindAddress;
    bool enableIceUdpMux; // every peer connection shares one UDP socket
    bool disableAutoNegotiation;
    uint16_t portRangeBegin;
    uint16_t portRangeEnd;
    int mtu;            // 0 default
    int maxMessageSize; // 0 default
} rtcConfiguration;

int rtcCreatePeerConnection(const rtcConfiguration *config);
int rtcDeletePeerConnection(int pc);

int rtcSetLocalDescriptionCallback(int pc, rtcDescriptionCallbackFunc cb);
int rtcSetLocalCandidateCallback(int pc, rtcCandidateCallbackFunc cb);
int rtcSetStateChangeCallback(int pc, rtcStateChangeCallbackFunc cb);
int rtcSetDataChannelCallback(int pc, rtcDataChannelCallbackFunc cb);

int rtcSetRemoteDescription(int pc, const char *sdp, const char *type);
int rtcAddRemoteCandidate(int pc, const char *cand, const char *mid);

// Data channels.
typedef struct {
    bool unordered;
    bool unreliable;
    unsigned int maxPacketLifeTime; // milliseconds, when unreliable
    unsigned int maxRetransmits;    // when unreliable and no lifetime is set
} rtcReliability;

typedef struct {
    rtcReliability reliability;
    const char *protocol;
    bool negotiated;
    bool manualStream;
    uint16_t stream;
} rtcDataChannelInit;

int rtcCreateDataChannel(int pc, const char *label); // ordered, reliable
int rtcCreateDataChannelEx(int pc, const char *label, const rtcDataChannelInit *init);
int rtcDeleteDataChannel(int dc);
// Bytes written including the NUL, or RTC_ERR_TOO_SMALL (buffer untouched) when it does not fit.
int rtcGetDataChannelLabel(int dc, char *buffer, int size);

#ifdef __cplusplus
}
#endif

#endif
