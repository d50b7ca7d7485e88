#pragma once
// One client frame: take the time, drain the network, keep the connection state with its
// retries, run the input ticks while connected, decay the effects, draw and present.
// Main thread only; nothing here waits on the network or reads a file.
#include <cstdint>

#include "client/client_state.h"
#include "net/net.h"

constexpr double RETRY_DELAY = 2.0;     // s in NET_FAILED before the next attempt
constexpr double CONNECT_TIMEOUT = 8.0; // s an attempt may take to bring a welcome

// What the frame reaches outside the client logic. The application points these at the
// transport, the clock, the effects and the renderer; tests drive them.
struct FramePlatform {
    uint64_t (*ticks_ns)();
    bool (*connect)(const char *url);
    bool (*poll)(NetMessage *out);
    float (*decay_effects)(float dt); // yields the step drawing advances by
    void (*render)(float step);
    void (*present)();
};
extern FramePlatform frame_platform;
// The transport, SDL's clock, the screen effects, the frame renderer and present.
FramePlatform default_frame_platform();

// Acts on one polled network event: open sends the hello, closed marks the connection
// failed, a message goes to the client protocol.
void handle_net_message(const NetMessage &msg);

// True when a client in `state` for `elapsed` s should start a new attempt.
bool retry_due(NetState state, double elapsed);

// Forgets the slot and snapshots, starts an attempt on server_url and stamps the state.
void start_connection();

// The whole frame; the frame never ends the program.
void run_frame();
