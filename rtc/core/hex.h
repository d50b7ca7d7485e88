// Value of one hexadecimal digit, or -1; for the text formats the library reads
// (fingerprints in SDP, percent-escapes in ICE server URLs).
#pragma once

namespace rtc {

inline int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace rtc
