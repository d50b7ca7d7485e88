// Test fixture: one game client without a window. Connects to a host through the net
// transport, says hello, sends inputs at 30 Hz the way the game client does (each input
// repeated in the next three messages), decodes every host message with the client's
// decoders and prints what it saw, one line each:
//   open | welcome RAW_SLOT | names N SLOT:NAME... | snap TICK ACK ALIVE VX VY STUN
//   raw HEX (a whole snapshot) | event KIND A B | undecodable TYPE LEN | closed
//   done snapshots=N events=N inputs=N undecodable=N bytes=N seconds=S
// (bytes: message bytes received; seconds: since the welcome)
// Stops after --seconds (0: never) or on SIGTERM/SIGINT, exit 0.
//   host_test_bot --url URL [--name N] [--move X,Y] [--magnet-every TICKS] [--seconds S]
//                 [--raw-every TICKS] [--rehello-every TICKS] [--first-seq N] [--junk]
#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "client/protocol_client.h"
#include "net/net.h"
#include "rtc/rtc.h"
#include "sim/world.h"

namespace {

using Clock = std::chrono::steady_clock;

volatile sig_atomic_t stop_requested = 0;

void request_stop(int)
{
    stop_requested = 1;
}

struct Options {
    std::string url;
    std::string name = "bot";
    int move_x = 0;
    int move_y = 0;
    int magnet_every = 0;
    double seconds = 0;
    int raw_every = 0;
    int rehello_every = 0;
    uint16_t first_seq = 65500; // the sequence numbers wrap early in a run
    bool junk = false;
};

bool parse(int argc, char **argv, Options &o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--junk") {
            o.junk = true;
            continue;
        }
        if (i + 1 >= argc)
            return false;
        const char *v = argv[++i];
        if (a == "--url")
            o.url = v;
        else if (a == "--name")
            o.name = v;
        else if (a == "--move")
            std::sscanf(v, "%d,%d", &o.move_x, &o.move_y);
        else if (a == "--magnet-every")
            o.magnet_every = std::atoi(v);
        else if (a == "--seconds")
            o.seconds = std::atof(v);
        else if (a == "--raw-every")
            o.raw_every = std::atoi(v);
        else if (a == "--rehello-every")
            o.rehello_every = std::atoi(v);
        else if (a == "--first-seq")
            o.first_seq = static_cast<uint16_t>(std::atoi(v));
        else
            return false;
    }
    return !o.url.empty();
}

struct Bot {
    Options o;
    int slot = -1;
    bool welcomed = false;
    bool have_tick = false;
    uint32_t newest_tick = 0;
    long snapshots = 0, events = 0, inputs = 0, undecodable = 0;
    long long bytes = 0;
    Clock::time_point welcomed_at{};
    std::vector<InputRecord> history; // every input made, oldest first
    std::vector<uint8_t> held_back;   // junk mode: last tick's input message, sent late
    long junk_sent = 0;
};

void send_hello(const Bot &bot)
{
    uint8_t hello[HELLO_MSG_SIZE];
    encode_hello(bot.o.name.c_str(), hello);
    net_send(CHANNEL_RELIABLE, hello, sizeof hello);
}

void print_hex(const NetMessage &m)
{
    std::string line = "raw ";
    char pair[3];
    for (int32_t i = 0; i < m.len; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", m.data[i]);
        line += pair;
    }
    std::printf("%s\n", line.c_str());
}

void on_message(Bot &bot, const NetMessage &m)
{
    if (m.len < 1) {
        ++bot.undecodable;
        std::printf("undecodable - 0\n");
        return;
    }
    MsgReader r = msg_reader_after_type(m.data, static_cast<size_t>(m.len));
    switch (m.data[0]) {
    case MSG_WELCOME:
        bot.slot = decode_welcome(r);
        bot.welcomed = true;
        std::printf("welcome %d\n", m.len >= 2 ? m.data[1] : -1);
        return;
    case MSG_NAMES: {
        char names[MAX_PLAYERS][NAME_TEXT_SIZE] = {};
        const int count = m.len >= 2 ? m.data[1] : 0;
        decode_names(r, names);
        std::string line = "names " + std::to_string(count);
        for (int k = 0; k < count && 2 + 17 * k < m.len; ++k) {
            const int s = m.data[2 + 17 * k] & SLOT_MASK;
            line += " " + std::to_string(s) + ":" + names[s];
        }
        std::printf("%s\n", line.c_str());
        return;
    }
    case MSG_EVENT: {
        if (m.len != static_cast<int32_t>(EVENT_MSG_SIZE)) {
            ++bot.undecodable;
            std::printf("undecodable %d %d\n", m.data[0], m.len);
            return;
        }
        const GameEvent e = decode_event(r);
        ++bot.events;
        std::printf("event %d %d %d\n", e.kind, e.a, e.b);
        return;
    }
    case MSG_SNAPSHOT: {
        Snapshot s{};
        uint16_t ack = 0;
        if (!decode_snapshot(r, s, ack)) {
            ++bot.undecodable;
            std::printf("undecodable %d %d\n", m.data[0], m.len);
            return;
        }
        // Like the game client: a repeated or older tick changes nothing.
        if (bot.have_tick && static_cast<int32_t>(s.tick - bot.newest_tick) <= 0)
            return;
        bot.have_tick = true;
        bot.newest_tick = s.tick;
        ++bot.snapshots;
        const bool mine = bot.slot >= 0 && s.present[bot.slot];
        const PlayerState &me = s.players[mine ? bot.slot : 0];
        std::printf("snap %u %u %d %.2f %.2f %.3f\n", s.tick, ack, mine ? me.alive : -1, mine ? me.vx : 0.0f,
                    mine ? me.vy : 0.0f, mine ? me.stun : 0.0f);
        if (bot.o.raw_every > 0 && s.tick % static_cast<uint32_t>(bot.o.raw_every) == 0)
            print_hex(m);
        return;
    }
    default:
        ++bot.undecodable;
        std::printf("undecodable %d %d\n", m.data[0], m.len);
        return;
    }
}

// Junk mode: one message a tick that no host should take as a hello or input, on both
// channels in turn: empty, garbage, truncated, oversized, a host's own message type.
void send_junk(Bot &bot)
{
    const long k = bot.junk_sent++;
    const uint32_t channel = k % 2 == 0 ? CHANNEL_RELIABLE : CHANNEL_FAST;
    std::vector<uint8_t> bytes;
    switch ((k / 2) % 6) {
    case 0:
        break; // empty
    case 1:
        for (int i = 0; i < 37; ++i)
            bytes.push_back(static_cast<uint8_t>(k * 131 + i * 7));
        break;
    case 2:
        bytes = {MSG_HELLO, 2, 'h', 'a'}; // a hello cut short
        break;
    case 3:
        bytes.assign(channel == CHANNEL_RELIABLE ? 60000 : 1100, 0xAB); // oversized
        break;
    case 4:
        bytes = {MSG_INPUT, 4, 1, 0, 0, 0}; // claims four entries, holds one
        break;
    case 5:
        bytes = {MSG_SNAPSHOT, 0, 0, 0, 0};
        break;
    }
    net_send(channel, bytes.data(), static_cast<int32_t>(bytes.size()));
}

void send_input(Bot &bot, long tick)
{
    InputRecord rec{};
    rec.seq = static_cast<uint16_t>(bot.o.first_seq + bot.history.size());
    rec.move_x = static_cast<int8_t>(bot.o.move_x);
    rec.move_y = static_cast<int8_t>(bot.o.move_y);
    if (bot.o.magnet_every > 0 && (tick / bot.o.magnet_every) % 2 == 0)
        rec.buttons = BUTTON_MAGNET;
    bot.history.push_back(rec);
    InputRecord newest_first[INPUT_MAX_ENTRIES];
    const int count = static_cast<int>(std::min<size_t>(bot.history.size(), INPUT_MAX_ENTRIES));
    for (int k = 0; k < count; ++k)
        newest_first[k] = bot.history[bot.history.size() - 1 - static_cast<size_t>(k)];
    std::vector<uint8_t> bytes(INPUT_MSG_MAX_SIZE);
    bytes.resize(encode_input(newest_first, count, bytes.data(), bytes.size()));
    ++bot.inputs;
    if (!bot.o.junk) {
        net_send(CHANNEL_FAST, bytes.data(), static_cast<int32_t>(bytes.size()));
        return;
    }
    // Out of order and repeated: this tick's message goes out after last tick's, twice.
    net_send(CHANNEL_FAST, bytes.data(), static_cast<int32_t>(bytes.size()));
    if (!bot.held_back.empty()) {
        net_send(CHANNEL_FAST, bot.held_back.data(), static_cast<int32_t>(bot.held_back.size()));
        net_send(CHANNEL_FAST, bot.held_back.data(), static_cast<int32_t>(bot.held_back.size()));
    }
    bot.held_back = bytes;
}

} // namespace

int main(int argc, char **argv)
{
    Bot bot;
    if (!parse(argc, argv, bot.o)) {
        std::fprintf(stderr,
                     "usage: %s --url URL [--name N] [--move X,Y] [--magnet-every T] [--seconds S] "
                     "[--raw-every T] [--rehello-every T] [--first-seq N] [--junk]\n",
                     argv[0]);
        return 2;
    }
    struct sigaction action {};
    action.sa_handler = request_stop;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    if (!net_connect(bot.o.url.c_str())) {
        std::printf("closed\n");
        return 1;
    }
    // Like the game client, a connection that is not open within a while is tried anew:
    // on a loaded machine a handshake can be lost.
    constexpr auto CONNECT_RETRY = std::chrono::seconds(8);
    Clock::time_point connect_at = Clock::now();
    bool opened = false;
    const Clock::duration tick_period = std::chrono::nanoseconds(1'000'000'000 / TICK_RATE);
    Clock::time_point next_tick{};
    Clock::time_point leave_at = Clock::time_point::max();
    long tick = 0;
    bool closed = false;
    while (!stop_requested && !closed && Clock::now() < leave_at) {
        NetMessage m;
        while (net_poll(&m)) {
            if (m.type == NET_EVENT_OPEN) {
                opened = true;
                std::printf("open\n");
                send_hello(bot);
                next_tick = Clock::now();
            } else if (m.type == NET_EVENT_CLOSED && !opened) {
                connect_at = Clock::now() - CONNECT_RETRY + std::chrono::seconds(1); // retry in a second
            } else if (m.type == NET_EVENT_CLOSED) {
                std::printf("closed\n");
                closed = true;
            } else if (m.type == NET_EVENT_MESSAGE) {
                const bool was_welcomed = bot.welcomed;
                bot.bytes += m.len;
                on_message(bot, m);
                if (!was_welcomed && bot.welcomed)
                    bot.welcomed_at = Clock::now();
                if (!was_welcomed && bot.welcomed && bot.o.seconds > 0)
                    leave_at = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                  std::chrono::duration<double>(bot.o.seconds));
            }
        }
        if (!opened && Clock::now() - connect_at >= CONNECT_RETRY) {
            std::printf("retry\n");
            net_connect(bot.o.url.c_str());
            connect_at = Clock::now();
        }
        if (next_tick != Clock::time_point{} && Clock::now() >= next_tick) {
            next_tick += tick_period;
            if (bot.o.junk)
                send_junk(bot);
            if (bot.welcomed)
                send_input(bot, tick++);
            if (bot.welcomed && bot.o.rehello_every > 0 && tick % bot.o.rehello_every == 0)
                send_hello(bot);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double seconds = bot.welcomed ? std::chrono::duration<double>(Clock::now() - bot.welcomed_at).count() : 0.0;
    std::printf("done snapshots=%ld events=%ld inputs=%ld undecodable=%ld bytes=%lld seconds=%.3f\n", bot.snapshots,
                bot.events, bot.inputs, bot.undecodable, bot.bytes, seconds);
    std::fflush(stdout);
    net_disconnect();
    rtcCleanup();
    return 0;
}
