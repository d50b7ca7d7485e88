/*
 * Runs one client frame. It reads the clock through frame_platform, drains network events, and
 * either sends input ticks while connected or restarts the connection when due. It then decays
 * effects, renders and presents. frame_platform bundles the clock, network, decay, render and
 * present calls so they can be replaced, and default_frame_platform wires in the SDL and client
 * ones.
 */
#include "client/frame.h"

#include <SDL3/SDL.h>

#include "client/client_protocol.h"
#include "client/effects.h"
#include "client/frame_clock.h"
#include "client/input.h"
#include "client/prediction.h"
#include "client/render_frame.h"
#include "client/snapshots.h"

namespace {

void present_frame()
{
    SDL_RenderPresent(renderer);
}

void run_input_ticks(float dt)
{
    // The render clock advances before this frame's input ticks are taken.
    advance_render_clock(dt);
    const int32_t ticks = take_input_ticks(dt);
    // One sample and one send per tick; a frame can have zero ticks or several.
    for (int32_t k = 0; k < ticks; ++k) {
        record_input(sample_input());
        send_input();
    }
}

} // namespace

FramePlatform default_frame_platform()
{
    return FramePlatform{SDL_GetTicksNS, net_connect, net_poll, decay_effects, render_frame, present_frame};
}

FramePlatform frame_platform = default_frame_platform();

void handle_net_message(const NetMessage &msg)
{
    switch (msg.type) {
    case NET_EVENT_OPEN:
        send_hello();
        break;
    case NET_EVENT_CLOSED:
        // The timestamp starts the RETRY_DELAY wait from the moment of closing.
        net_state = NET_FAILED;
        net_state_time = now;
        break;
    case NET_EVENT_MESSAGE:
        handle_host_message(msg.data, msg.len);
        break;
    default:
        break;
    }
}

bool retry_due(NetState state, double elapsed)
{
    // A failed connection waits RETRY_DELAY; one still connecting gives up after CONNECT_TIMEOUT.
    // A connected state never retries.
    return (state == NET_FAILED && elapsed > RETRY_DELAY) || (state == NET_CONNECTING && elapsed > CONNECT_TIMEOUT);
}

void start_connection()
{
    // Clears the slot and snapshot state before every attempt.
    clear_slot_and_snapshot_state();
    const bool ok = frame_platform.connect(server_url);
    net_state = ok ? NET_CONNECTING : NET_FAILED;
    net_state_time = now;
}

void run_frame()
{
    now = clock_seconds(frame_platform.ticks_ns());
    const float dt = frame_step(now, last_frame);
    last_frame = now;

    NetMessage msg;
    // Every pending event is handled before this frame's input and drawing.
    while (frame_platform.poll(&msg)) {
        handle_net_message(msg);
    }

    if (net_state == NET_CONNECTED) {
        run_input_ticks(dt);
    } else if (retry_due(net_state, now - net_state_time)) {
        start_connection();
    }

    decay_correction(dt);
    // Correction decays by the real dt, while rendering gets the effect step, which is 0 during a
    // hitstop.
    const float step = frame_platform.decay_effects(dt);
    frame_platform.render(step);
    frame_platform.present();
}
