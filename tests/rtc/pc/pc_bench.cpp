// Loopback figures for the peer connection: signalling to both channels open, and
// a fast-channel round trip beside a raw UDP round trip measured in the same run.
// The round trip is measured in one process (both ends share the library's threads)
// and against an echoing copy of this program in a second process, as in a game.
#include "rtc/rtc.h"
#include "support/child_process.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

struct Pair {
    std::mutex mutex;
    std::condition_variable changed;
    int pcs[2] = {-1, -1};
    int opens = 0;
    int echoes = 0;
    int client_fast = -1;
};

Pair *pair_of(void *ptr)
{
    return static_cast<Pair *>(ptr);
}
int other(Pair *p, int pc)
{
    return p->pcs[0] == pc ? p->pcs[1] : p->pcs[0];
}

void on_description(int pc, const char *sdp, const char *type, void *ptr)
{
    rtcSetRemoteDescription(other(pair_of(ptr), pc), sdp, type);
}
void on_candidate(int pc, const char *cand, const char *mid, void *ptr)
{
    rtcAddRemoteCandidate(other(pair_of(ptr), pc), cand, mid);
}
void on_open(int, void *ptr)
{
    std::lock_guard lock(pair_of(ptr)->mutex);
    pair_of(ptr)->opens++;
    pair_of(ptr)->changed.notify_all();
}
void on_message(int dc, const char *data, int size, void *ptr)
{
    Pair *p = pair_of(ptr);
    if (dc != p->client_fast) { // the host echoes
        rtcSendMessage(dc, data, size);
        return;
    }
    std::lock_guard lock(p->mutex);
    p->echoes++;
    p->changed.notify_all();
}
void watch(int dc, Pair *p)
{
    rtcSetUserPointer(dc, p);
    rtcSetMessageCallback(dc, on_message);
    rtcSetOpenCallback(dc, on_open);
}
void on_data_channel(int, int dc, void *ptr)
{
    watch(dc, pair_of(ptr));
}

// Builds a connected pair; returns false when it did not open within 10 s.
bool connect(Pair &p)
{
    rtcConfiguration config{};
    config.bindAddress = "127.0.0.1";
    for (int &pc : p.pcs) {
        pc = rtcCreatePeerConnection(&config);
        rtcSetUserPointer(pc, &p);
        rtcSetLocalDescriptionCallback(pc, on_description);
        rtcSetLocalCandidateCallback(pc, on_candidate);
        rtcSetDataChannelCallback(pc, on_data_channel);
    }
    watch(rtcCreateDataChannel(p.pcs[0], "reliable"), &p);
    rtcDataChannelInit init{};
    init.reliability.unordered = true;
    init.reliability.unreliable = true;
    {
        std::lock_guard lock(p.mutex);
        p.client_fast = rtcCreateDataChannelEx(p.pcs[0], "fast", &init);
    }
    watch(p.client_fast, &p);
    std::unique_lock lock(p.mutex);
    return p.changed.wait_for(lock, std::chrono::seconds(10), [&] { return p.opens == 4; });
}

// Sends one message on the fast channel; false when its echo did not come within 1 s.
bool round_trip(Pair &p)
{
    std::unique_lock lock(p.mutex);
    int before = p.echoes;
    lock.unlock();
    rtcSendMessage(p.client_fast, "0123456789abcdef", 16);
    lock.lock();
    return p.changed.wait_for(lock, std::chrono::seconds(1), [&] { return p.echoes > before; });
}

void BM_SignallingToBothChannelsOpen(benchmark::State &state)
{
    rtcInitLogger(RTC_LOG_ERROR, nullptr);
    for (auto _ : state) {
        Pair p;
        if (!connect(p))
            state.SkipWithError("did not open");
        state.PauseTiming();
        rtcCleanup();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SignallingToBothChannelsOpen)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void BM_FastChannelRoundTrip(benchmark::State &state)
{
    Pair p;
    if (!connect(p)) {
        state.SkipWithError("did not open");
        return;
    }
    for (auto _ : state) {
        if (!round_trip(p))
            state.SkipWithError("lost");
    }
    rtcCleanup();
}
BENCHMARK(BM_FastChannelRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Signalling between the two processes over a socket pair: records of a kind byte
// ('d' description, 'c' candidate), two texts, each NUL-terminated.
struct Signalling {
    int fd = -1;
    std::mutex write_mutex;
};
Signalling signalling;

void send_record(char kind, const char *first, const char *second)
{
    std::string record(1, kind);
    record.append(first).push_back('\0');
    record.append(second ? second : "").push_back('\0');
    std::lock_guard lock(signalling.write_mutex);
    if (::write(signalling.fd, record.data(), record.size()) != ssize_t(record.size()))
        std::abort(); // a socket pair on this machine: short writes do not happen
}
void forward_description(int, const char *sdp, const char *type, void *)
{
    send_record('d', sdp, type);
}
void forward_candidate(int, const char *cand, const char *mid, void *)
{
    send_record('c', cand, mid);
}

// Applies the peer's records to `pc` until the other end goes away.
void read_records(int pc)
{
    std::string buffer;
    char chunk[4096];
    for (;;) {
        ssize_t n = ::read(signalling.fd, chunk, sizeof chunk);
        if (n <= 0)
            return;
        buffer.append(chunk, size_t(n));
        for (;;) {
            size_t first_end = buffer.find('\0', 1);
            size_t second_end = first_end == std::string::npos ? first_end : buffer.find('\0', first_end + 1);
            if (second_end == std::string::npos)
                break;
            std::string first = buffer.substr(1, first_end - 1);
            std::string second = buffer.substr(first_end + 1, second_end - first_end - 1);
            if (buffer[0] == 'd')
                rtcSetRemoteDescription(pc, first.c_str(), second.c_str());
            else
                rtcAddRemoteCandidate(pc, first.c_str(), second.c_str());
            buffer.erase(0, second_end + 1);
        }
    }
}

int make_signalled_peer_connection()
{
    rtcConfiguration config{};
    config.bindAddress = "127.0.0.1";
    int pc = rtcCreatePeerConnection(&config);
    rtcSetLocalDescriptionCallback(pc, forward_description);
    rtcSetLocalCandidateCallback(pc, forward_candidate);
    return pc;
}

void echo(int dc, const char *data, int size, void *)
{
    rtcSendMessage(dc, data, size);
}
void echo_on(int, int dc, void *)
{
    rtcSetMessageCallback(dc, echo);
}

// The second process: answers and echoes every message until the parent closes the socket.
[[noreturn]] void run_echo_host(int fd)
{
    rtcInitLogger(RTC_LOG_ERROR, nullptr);
    signalling.fd = fd;
    int pc = make_signalled_peer_connection();
    rtcSetDataChannelCallback(pc, echo_on);
    read_records(pc);
    rtcCleanup();
    std::_Exit(0);
}

constexpr const char *echo_host_flag = "--echo-host-fd";

void BM_FastChannelRoundTripAcrossProcesses(benchmark::State &state)
{
    rtcInitLogger(RTC_LOG_ERROR, nullptr);
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        state.SkipWithError("socketpair failed");
        return;
    }
    // The echo host gets its end as a descriptor without CLOEXEC, for the new image.
    const int child_end = dup(fds[1]);
    close(fds[1]);
    test_support::ChildProcess child({"/proc/self/exe", echo_host_flag, std::to_string(child_end)},
                                     test_support::ErrorOutput::inherit, test_support::Output::discard);
    close(child_end);
    signalling.fd = fds[0];
    Pair p;
    int pc = make_signalled_peer_connection();
    std::thread reader(read_records, pc);
    rtcDataChannelInit init{};
    init.reliability.unordered = true;
    init.reliability.unreliable = true;
    p.client_fast = rtcCreateDataChannelEx(pc, "fast", &init);
    watch(p.client_fast, &p);
    {
        std::unique_lock lock(p.mutex);
        if (!p.changed.wait_for(lock, std::chrono::seconds(10), [&] { return p.opens == 1; }))
            state.SkipWithError("did not open");
    }
    for (auto _ : state) {
        if (p.opens != 1)
            break;
        if (!round_trip(p))
            state.SkipWithError("lost");
    }
    shutdown(fds[0], SHUT_RDWR); // ends the reader here and the echo host there
    reader.join();
    close(fds[0]);
    // The echo host leaves once it sees the socket close; ChildProcess stops it otherwise.
    child.wait(std::chrono::seconds(5));
    rtcCleanup();
}
BENCHMARK(BM_FastChannelRoundTripAcrossProcesses)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_RawUdpRoundTrip(benchmark::State &state)
{
    int a = socket(AF_INET, SOCK_DGRAM, 0), b = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(a, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    bind(b, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    sockaddr_in to_b{};
    socklen_t len = sizeof to_b;
    getsockname(b, reinterpret_cast<sockaddr *>(&to_b), &len);
    char buf[64];
    for (auto _ : state) {
        sendto(a, "0123456789abcdef", 16, 0, reinterpret_cast<sockaddr *>(&to_b), sizeof to_b);
        sockaddr_in from{};
        socklen_t from_len = sizeof from;
        ssize_t n = recvfrom(b, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &from_len);
        sendto(b, buf, size_t(n), 0, reinterpret_cast<sockaddr *>(&from), from_len);
        recv(a, buf, sizeof buf, 0);
    }
    close(a);
    close(b);
}
BENCHMARK(BM_RawUdpRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], echo_host_flag) == 0)
        run_echo_host(std::atoi(argv[2]));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
