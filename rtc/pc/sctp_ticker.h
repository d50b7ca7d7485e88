// Drives usrsctp's timers from the I/O loop while any association exists.
#pragma once

namespace rtc::pc::sctp_ticker {

// Loop thread. An association was made / released.
void acquire();
void release();

} // namespace rtc::pc::sctp_ticker
