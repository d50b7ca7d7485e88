/*
 * Turns the bot client's printed lines back into values: each helper takes the lines with one
 * prefix from a ChildLines, parses their fields, and skips or flags lines that don't fit. Welcome
 * and names read the first and last matching line, while snaps, raw snapshots and events keep
 * every line in order. Raw lines are decoded again with the client's own snapshot decoder, so a
 * test can check the bytes as well as the printed summary.
 */
#include "tests/host/bot_lines.h"

#include <cstdio>
#include <sstream>

#include "client/protocol_client.h"

namespace host_test {

uint16_t listening_port_of(const std::string &line, const std::string &scheme)
{
    const std::string prefix = "listening on " + scheme + "://127.0.0.1:";
    // rfind at position 0 only matches the prefix at the start of the line, so a line that merely
    // contains it elsewhere gives 0.
    if (line.rfind(prefix, 0) != 0)
        return 0;
    unsigned port = 0;
    char rest[8] = {};
    // The text after the digits must be exactly "/ws": "...:8080/ws" gives 8080, while "...:8080"
    // (no rest, sscanf returns 1) or "...:8080/wsx" gives 0.
    if (std::sscanf(line.c_str() + prefix.size(), "%u%7s", &port, rest) != 2 || std::string(rest) != "/ws" ||
        port == 0 || port > 65535)
        return 0;
    return static_cast<uint16_t>(port);
}

std::optional<int> welcome_of(const ChildLines &bot)
{
    const std::vector<std::string> welcomes = bot.lines_of("welcome");
    if (welcomes.empty())
        return std::nullopt;
    // The bot prints -1 here when the welcome was too short to hold a slot byte.
    return std::stoi(welcomes.front());
}

std::map<int, std::string> last_names(const ChildLines &bot)
{
    std::map<int, std::string> names;
    const std::vector<std::string> all = bot.lines_of("names");
    if (all.empty())
        return names;
    std::istringstream in(all.back());
    // The count is read only to step past it; the entries that follow decide the map, and a
    // repeated slot keeps its last name.
    int count = 0;
    in >> count;
    std::string entry;
    while (in >> entry) {
        const size_t colon = entry.find(':');
        names[std::stoi(entry.substr(0, colon))] = entry.substr(colon + 1);
    }
    return names;
}

std::vector<SnapLine> snaps_of(const ChildLines &bot)
{
    std::vector<SnapLine> out;
    for (const std::string &line : bot.lines_of("snap")) {
        SnapLine s{};
        unsigned tick = 0, ack = 0;
        // Lines missing any of the six fields are dropped; ack is read as unsigned and narrowed to
        // its 16 bits.
        if (std::sscanf(line.c_str(), "%u %u %d %f %f %f", &tick, &ack, &s.alive, &s.vx, &s.vy, &s.stun) == 6) {
            s.tick = tick;
            s.ack = static_cast<uint16_t>(ack);
            out.push_back(s);
        }
    }
    return out;
}

std::vector<RawSnapshot> raw_snapshots_of(const ChildLines &bot)
{
    std::vector<RawSnapshot> out;
    for (const std::string &hex : bot.lines_of("raw")) {
        std::vector<uint8_t> bytes;
        // Two hex digits make one byte; an odd trailing digit is ignored.
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        RawSnapshot raw{};
        MsgReader r = msg_reader_after_type(bytes.data(), bytes.size());
        // An entry is added even when decoding fails, so the result has one entry per raw line in
        // order.
        raw.decoded = !bytes.empty() && bytes[0] == MSG_SNAPSHOT && decode_snapshot(r, raw.snapshot, raw.ack);
        out.push_back(raw);
    }
    return out;
}

std::vector<int> event_kinds_of(const ChildLines &bot)
{
    std::vector<int> kinds;
    for (const std::string &line : bot.lines_of("event"))
        kinds.push_back(std::stoi(line));
    return kinds;
}

} // namespace host_test
