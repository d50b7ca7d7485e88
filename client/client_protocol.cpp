/*
 * Builds the outgoing hello and input messages and routes incoming host messages. Every send and
 * every decoded event goes out through client_hooks. The input send reads the history by sequence
 * number, and a welcome writes the shared slot and connection state.
 */
#include "client/client_protocol.h"

#include "client/client_hooks.h"
#include "client/client_state.h"
#include "client/input_history.h"
#include "client/snapshots.h"

char names[MAX_PLAYERS][NAME_TEXT_SIZE] = {};

void send_hello()
{
    uint8_t msg[HELLO_MSG_SIZE];
    const size_t len = encode_hello(player_name, msg);
    client_hooks.send(CHANNEL_RELIABLE, msg, static_cast<int32_t>(len));
}

void send_input()
{
    // Capped at what the history has made; for example, 2 records made sends 2.
    const int count = input_records_made < INPUT_MAX_ENTRIES ? input_records_made : INPUT_MAX_ENTRIES;
    if (count < 1) {
        return; // nothing made yet
    }
    InputRecord newest_first[INPUT_MAX_ENTRIES];
    for (int k = 0; k < count; ++k) {
        // Sequence numbers wrap as uint16_t, so a next_input_seq of 0 makes 65535 the newest.
        newest_first[k] = input_by_seq(static_cast<uint16_t>(next_input_seq - 1 - k));
    }
    uint8_t msg[INPUT_MSG_MAX_SIZE];
    const size_t len = encode_input(newest_first, count, msg, sizeof msg);
    client_hooks.send(CHANNEL_FAST, msg, static_cast<int32_t>(len));
}

int read_welcome(MsgReader &reader)
{
    return decode_welcome(reader);
}

void read_event(MsgReader &reader)
{
    const GameEvent event = decode_event(reader);
    client_hooks.game_event(event);
}

void read_names(MsgReader &reader)
{
    decode_names(reader, names);
}

void handle_host_message(const uint8_t *data, int32_t len)
{
    if (data == nullptr || len <= 0) {
        return;
    }
    // The reader starts past the type byte, while data[0] is still used for dispatch.
    MsgReader reader = msg_reader_after_type(data, static_cast<size_t>(len));
    switch (data[0]) {
    case MSG_WELCOME:
        my_slot = read_welcome(reader);
        net_state = NET_CONNECTED;
        net_state_time = now;
        break;
    case MSG_SNAPSHOT:
        read_snapshot(reader);
        break;
    case MSG_EVENT:
        read_event(reader);
        break;
    case MSG_NAMES:
        read_names(reader);
        break;
    default:
        break;
    }
}
