// The eleven callbacks through which the library reports signaling sockets, peer
// connections and data channels. They run on the library's threads, change only
// the slots of their PeerRef's context and report to its owner through the queue.
#ifndef ZARVOLT_NET_CALLBACKS_H
#define ZARVOLT_NET_CALLBACKS_H

#include "net/net_context.h"

void ws_on_message(int ws, const char *message, int size, void *ptr);
void ws_on_open(int ws, void *ptr);
void ws_on_closed(int ws, void *ptr);
void ws_on_error(int ws, const char *error, void *ptr);

void pc_on_local_description(int pc, const char *sdp, const char *type, void *ptr);
void pc_on_local_candidate(int pc, const char *candidate, const char *mid, void *ptr);
void pc_on_state_change(int pc, rtcState state, void *ptr);
void pc_on_data_channel(int pc, int dc, void *ptr);

void dc_on_open(int dc, void *ptr);
void dc_on_closed(int dc, void *ptr);
void dc_on_message(int dc, const char *message, int size, void *ptr);

// Registrations: each sets ref as the object's user pointer first.
// Signaling socket: message, closed, error, and open when with_open (the client's).
void register_ws_callbacks(int ws, PeerRef *ref, bool with_open);
void register_pc_callbacks(int pc, PeerRef *ref);
void register_dc_callbacks(int dc, PeerRef *ref);

#endif
