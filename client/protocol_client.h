#pragma once
// The client's half of the byte protocol: encoders of the hello and input messages and
// decoders of the four host messages. Pure functions over caller buffers and readers;
// the client modules around them keep the state and do the sending.
#include <cstddef>
#include <cstdint>

#include "client/msg_reader.h"
#include "client/snapshot.h"
#include "client/wire_format.h"
#include "sim/world.h"

// One names-table entry: up to 16 name characters and a NUL.
constexpr size_t NAME_TEXT_SIZE = NAME_FIELD_SIZE + 1;

// Writes the 18-byte hello: at most the first 15 characters of `name`, NUL-filled.
size_t encode_hello(const char *name, uint8_t out[HELLO_MSG_SIZE]);

// Writes an input message of `count` (1 to 4) records given newest first.
// Returns the length, or 0 when count is out of range or the buffer is too small.
size_t encode_input(const InputRecord *newest_first, int count, uint8_t *out, size_t capacity);

// The welcome's slot 0 to 15, or -1 for none (a slot byte of 16 or more).
// A message of the type byte alone reads as slot 0.
int decode_welcome(MsgReader &reader);

// The event's five fields; fields past the end of a short message read as 0.
GameEvent decode_event(MsgReader &reader);

// Applies every record of a names message to the table, slot bytes cut to 4 bits.
// A record the message holds only in part reads as zero: slot 0, empty name.
void decode_names(MsgReader &reader, char names[MAX_PLAYERS][NAME_TEXT_SIZE]);

// Decodes a whole snapshot into `out` and its acknowledged input into `ack`. Returns
// false, leaving both untouched, when any field is missing.
bool decode_snapshot(MsgReader &reader, Snapshot &out, uint16_t &ack);
