// Retransmission timing of one STUN request over UDP (RFC 8489 section 6.2.1):
// the timeout doubles after every transmission up to a cap, and the transaction
// fails one timeout after the last transmission.
#pragma once

#include <chrono>

namespace rtc::ice {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;
using Duration = Clock::duration;

struct RetransmitPolicy {
    Duration first_rto;
    Duration max_rto;
    int transmissions;
};

class Retransmitter {
public:
    enum class Due {
        Wait,
        Resend,
        Expired
    };

    void start(TimePoint now, const RetransmitPolicy &policy)
    {
        policy_ = policy;
        sent_ = 1;
        rto_ = policy.first_rto;
        next_ = now + rto_;
    }

    // Call when `now` has passed deadline(); on Resend the caller sends again.
    Due poll(TimePoint now)
    {
        if (now < next_)
            return Due::Wait;
        if (sent_ >= policy_.transmissions)
            return Due::Expired;
        ++sent_;
        rto_ = rto_ * 2 < policy_.max_rto ? rto_ * 2 : policy_.max_rto;
        next_ = now + rto_;
        return Due::Resend;
    }

    TimePoint deadline() const { return next_; }
    int transmissions() const { return sent_; }

private:
    RetransmitPolicy policy_{};
    int sent_ = 0;
    Duration rto_{};
    TimePoint next_{};
};

} // namespace rtc::ice
