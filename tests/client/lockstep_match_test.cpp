// The host's world step and the client's prediction side by side over a thousand ticks:
// every message goes through the real encoders and decoders, on a perfect network with
// a fixed delay in each direction. While nothing but its own inputs moves the local
// robot, the prediction made for each input must match the host's robot after the host
// applies that input, up to what the snapshot's fixed-point fields lose.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <map>

#include "client/interpolation.h"
#include "client/protocol_host.h"
#include "sim/sim.h"
#include "tests/client/client_fixture.h"

namespace {

constexpr int LOCAL = 2;
constexpr int BYSTANDER = 9;
constexpr int TICKS = 1000;
constexpr float HOME_X = -4.0f; // the local robot roams around here...
constexpr float HOME_RANGE = 2.5f;
constexpr float BYSTANDER_X = 6.0f; // ...more than a magnet reach and a blast away from this

// Snapshot positions and velocities are rounded to hundredths, so the reconciled state
// starts up to 0.005 off per axis (0.0071 in distance), and its velocity up to 0.0071
// units/s; friction takes a fifth of that each tick, so over any replay the velocity
// error moves the robot by at most 0.0071 * TICK_DT / 0.2 = 0.0012. The timers and charge
// times that the script uses keep every decision of the step away from its thresholds, and
// the stick is always pushed, so the aim comes from the input and not from the rounded
// aim byte. That makes about 0.0083 units; the bound leaves room for float rounding.
constexpr float PREDICTION_BOUND = 0.02f;

struct InFlight {
    int due; // tick at which it arrives
    std::vector<uint8_t> bytes;
};

struct Network {
    static inline int delay = 0;
    static inline int tick = 0;
    static inline std::deque<InFlight> to_host;
    static inline std::deque<InFlight> to_client;

    static bool client_send(uint32_t, const uint8_t *data, int32_t len)
    {
        to_host.push_back({tick + delay, std::vector<uint8_t>(data, data + len)});
        return true;
    }
    static void host_send(const uint8_t *data, size_t len)
    {
        to_client.push_back({tick + delay, std::vector<uint8_t>(data, data + len)});
    }
    static std::vector<std::vector<uint8_t>> arrived(std::deque<InFlight> &queue)
    {
        std::vector<std::vector<uint8_t>> out;
        while (!queue.empty() && queue.front().due <= tick) {
            out.push_back(std::move(queue.front().bytes));
            queue.pop_front();
        }
        return out;
    }
};

// The host: applies each client input once, in order, and acknowledges it.
struct Host {
    World world;
    uint16_t next_seq = 0; // the client's first input is 0
    uint16_t ack = 0xFFFF; // nothing applied yet
    std::map<uint16_t, InputRecord> pending;

    void receive(const std::vector<uint8_t> &bytes)
    {
        InputMsg msg;
        ASSERT_TRUE(decode_input(bytes.data(), bytes.size(), msg));
        for (int k = 0; k < msg.count; ++k) {
            if (static_cast<int16_t>(msg.entries[k].seq - next_seq) >= 0) {
                pending[msg.entries[k].seq] = msg.entries[k];
            }
        }
    }

    // The next input in sequence, or none while it has not arrived.
    bool take_input(InputRecord &rec)
    {
        const auto it = pending.find(next_seq);
        if (it == pending.end()) {
            return false;
        }
        rec = it->second;
        pending.erase(it);
        ack = next_seq++;
        return true;
    }

    void send_snapshot()
    {
        uint8_t msg[SNAPSHOT_MSG_MAX_SIZE];
        const size_t len = encode_snapshot(world, ack, msg, sizeof msg);
        ASSERT_GT(len, 0u);
        Network::host_send(msg, len);
    }
};

// Steers in a direction that changes every 25 ticks, back home when too far out, always
// at full tilt; taps the magnet briefly, then charges it fully, in a 90-tick cycle whose
// gaps outlast the blast cooldown by many ticks.
InputRecord script(int tick, uint16_t seq, const PlayerState *me)
{
    uint32_t h = static_cast<uint32_t>(tick / 25) * 2654435761u;
    h ^= h >> 15;
    float angle = static_cast<float>(h % 6283) / 1000.0f;
    if (me != nullptr) {
        const float dx = me->x - HOME_X, dy = me->y;
        if (std::sqrt(dx * dx + dy * dy) > HOME_RANGE) {
            angle = std::atan2(-dy, -dx);
        }
    }
    InputRecord rec{};
    rec.seq = seq;
    rec.move_x = static_cast<int8_t>(std::lround(127.0f * std::cos(angle)));
    rec.move_y = static_cast<int8_t>(std::lround(127.0f * std::sin(angle)));
    const int cycle = (tick - 40) % 90;
    const bool press = tick >= 40 && (cycle < 3 || (cycle >= 30 && cycle < 70));
    rec.buttons = press ? BUTTON_MAGNET : 0;
    return rec;
}

bool same_bits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

bool same_step(const PlayerState &a, const PlayerState &b)
{
    return a.charging == b.charging && same_bits(a.x, b.x) && same_bits(a.y, b.y) && same_bits(a.vx, b.vx) &&
           same_bits(a.vy, b.vy) && same_bits(a.aim_x, b.aim_x) && same_bits(a.aim_y, b.aim_y) &&
           same_bits(a.charge_time, b.charge_time) && same_bits(a.cooldown, b.cooldown) && same_bits(a.stun, b.stun) &&
           same_bits(a.blast_power, b.blast_power);
}

class LockstepMatchTest : public ClientTest, public ::testing::WithParamInterface<int> {
protected:
    Host host;
    std::map<uint16_t, PlayerState> predicted_for_seq;
    float worst_error = 0.0f;
    int compared = 0;
    int bit_checks = 0;
    int blasts = 0;
    float path_length = 0.0f;

    void SetUp() override
    {
        ClientTest::SetUp();
        Network::delay = GetParam();
        Network::tick = 0;
        Network::to_host.clear();
        Network::to_client.clear();
        client_hooks.send = Network::client_send;
        std::strcpy(player_name, "BouncyBean");

        world_init(host.world, 1234);
        for (int slot : {LOCAL, BYSTANDER}) {
            host.world.players[slot].present = 1;
            spawn_player(host.world, slot);
        }
        host.world.players[LOCAL].x = HOME_X;
        host.world.players[LOCAL].y = 0.0f;
        host.world.players[BYSTANDER].x = BYSTANDER_X;
        host.world.players[BYSTANDER].y = 0.0f;
    }

    void host_greets()
    {
        uint8_t msg[NAMES_MSG_MAX_SIZE];
        Network::host_send(msg, encode_welcome(LOCAL, msg, sizeof msg));
        NameEntry entry{LOCAL, {}};
        std::memcpy(entry.name, "BouncyBean", 10);
        Network::host_send(msg, encode_names(&entry, 1, msg, sizeof msg));
    }

    void client_tick(int tick)
    {
        for (const auto &bytes : Network::arrived(Network::to_client)) {
            handle_host_message(bytes.data(), static_cast<int32_t>(bytes.size()));
        }
        if (net_state != NET_CONNECTED) {
            return;
        }
        const InputRecord rec = script(tick, next_input_seq, prediction_valid ? &predicted_me : nullptr);
        record_input(rec);
        send_input();
        if (prediction_valid) {
            predicted_for_seq[rec.seq] = predicted_me;
        }
    }

    void host_tick()
    {
        for (const auto &bytes : Network::arrived(Network::to_host)) {
            host.receive(bytes);
        }
        InputRecord inputs[MAX_PLAYERS] = {};
        const bool fresh = host.take_input(inputs[LOCAL]);

        // No scrap: a latch would change the robot's recoil behind the prediction's back.
        for (ScrapItem &item : host.world.items)
            item.state = SCRAP_NONE;
        host.world.spawn_timer = 1.0f;

        const PlayerState before = host.world.players[LOCAL];
        PlayerState stepped = before;
        predict_step(stepped, inputs[LOCAL]);
        world_step(host.world, inputs, nullptr);
        const PlayerState &after = host.world.players[LOCAL];
        EXPECT_TRUE(same_step(stepped, after)) << "host tick " << host.world.tick;
        ++bit_checks;
        blasts += after.blast_power > 0.0f;
        path_length += std::hypot(after.x - before.x, after.y - before.y);

        if (fresh) {
            const auto it = predicted_for_seq.find(host.ack);
            if (it != predicted_for_seq.end()) {
                const float error = std::hypot(it->second.x - after.x, it->second.y - after.y);
                worst_error = std::max(worst_error, error);
                ++compared;
                predicted_for_seq.erase(it);
            }
        }
        host.send_snapshot();
    }
};

} // namespace

TEST_P(LockstepMatchTest, PredictionFollowsTheHostWithinSnapshotPrecision)
{
    host_greets();
    for (int tick = 0; tick < TICKS; ++tick) {
        Network::tick = tick;
        client_tick(tick);
        host_tick();
        if (HasFailure())
            return;
    }

    EXPECT_STREQ(names[LOCAL], "BouncyBean");
    EXPECT_EQ(my_slot, LOCAL);
    EXPECT_GT(snapshot_count, TICKS - 4 * GetParam() - 2);
    EXPECT_EQ(bit_checks, TICKS);
    // The run did exercise steering and blasts, and most inputs were compared.
    EXPECT_GT(path_length, 50.0f);
    EXPECT_GE(blasts, 20);
    EXPECT_GT(compared, TICKS - 6 * GetParam() - 10);
    EXPECT_TRUE(host.world.players[LOCAL].alive);
    EXPECT_LE(worst_error, PREDICTION_BOUND);
    RecordProperty("worst_error", std::to_string(worst_error));
}

INSTANTIATE_TEST_SUITE_P(DelayTicks, LockstepMatchTest, ::testing::Values(0, 1, 3, 6));
