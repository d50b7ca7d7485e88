// Fuzzes the client's decoders of the four host messages. The input is copied into a
// buffer of exactly its size so that the sanitizers catch any read past the message.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "client/protocol_client.h"

static void require(bool ok)
{
    if (!ok)
        std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::unique_ptr<uint8_t[]> msg(new uint8_t[size > 0 ? size : 1]);
    if (size > 0)
        std::memcpy(msg.get(), data, size);

    MsgReader r = msg_reader_after_type(msg.get(), size);
    const int slot = decode_welcome(r);
    require(slot >= -1 && slot < MAX_PLAYERS);

    r = msg_reader_after_type(msg.get(), size);
    decode_event(r);
    require(r.next_byte <= r.limit);

    static char names[MAX_PLAYERS][NAME_TEXT_SIZE];
    r = msg_reader_after_type(msg.get(), size);
    decode_names(r, names);
    for (const char *name : names)
        require(name[NAME_FIELD_SIZE] == '\0');

    Snapshot snapshot{};
    uint16_t ack = 0;
    r = msg_reader_after_type(msg.get(), size);
    if (decode_snapshot(r, snapshot, ack)) {
        // A valid snapshot covers exactly the bytes its counts announce.
        const size_t players = msg[SNAPSHOT_HEADER_SIZE - 1];
        const size_t items_at = SNAPSHOT_HEADER_SIZE + SNAPSHOT_PLAYER_SIZE * players;
        const size_t used = items_at + 1 + SNAPSHOT_ITEM_SIZE * msg[items_at];
        require(used <= size);
        require(r.next_byte == msg.get() + used);
        for (int k = 0; k < MAX_PLAYERS; ++k) {
            require(snapshot.present[k] <= 1);
            require(!snapshot.present[k] || snapshot.players[k].slot == k);
        }
        for (uint8_t state : snapshot.item_state)
            require(state <= SCRAP_FLYING);
    }
    return 0;
}
