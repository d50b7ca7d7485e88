#pragma once
// The client's side of the conversation with the host: the hello and input sends, the
// readers of the host's welcome, event and names messages, the names table, and the
// dispatch of each received message by its first byte. Main thread only.
#include <cstdint>

#include "client/msg_reader.h"
#include "client/protocol_client.h"

// Player names by slot, filled by names messages; kept across reconnects.
extern char names[MAX_PLAYERS][NAME_TEXT_SIZE];

// Sends the hello with player_name on the reliable channel; the result is not looked at.
void send_hello();
// Sends the newest inputs of the history (up to four, newest first) on the fast channel.
void send_input();

int read_welcome(MsgReader &reader);
// Decodes the event and hands it to the game-event hook.
void read_event(MsgReader &reader);
void read_names(MsgReader &reader);

// Acts on one received data-channel message, whichever channel it came on: a welcome
// gives the slot and marks the client connected, the other host messages go to their
// readers, and an empty message or any other first byte is ignored.
void handle_host_message(const uint8_t *data, int32_t len);
