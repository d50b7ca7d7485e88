/*
 * Parses a peer's SDP offer or answer into a Description and writes ours back out, plus the
 * colon-separated hex form of SHA-256 fingerprints. parse_description splits the text into lines
 * and feeds each to parse_line, which updates one shared ParseState. Attributes before the first
 * m= line go to the session Level, and those inside the first accepted m=application section go to
 * the media Level. Attributes of any other section are skipped. After the last line, media values
 * override session ones, required values are checked, and the SCTP port is picked from three
 * possible sources.
 */
#include "rtc/pc/sdp.h"
#include "rtc/core/hex.h"

#include <charconv>

namespace rtc::pc {
namespace {

constexpr size_t max_token_bytes = 256; // ufrag, pwd, mid: RFC 8839 allows at most 256 characters

// Strips spaces and tabs from both ends but a CR only from the end, so a stray line end
// disappears: " abc\r" gives "abc".
std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// Splits off the next whitespace-separated word.
std::string_view next_word(std::string_view &text)
{
    text = trim(text);
    size_t end = text.find_first_of(" \t");
    std::string_view word = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end);
    return word;
}

template <typename T>
bool parse_number(std::string_view text, T &out)
{
    if (text.empty())
        return false;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc{} && ptr == text.data() + text.size();
}

// Case folding covers ASCII letters only.
bool iequals(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i] >= 'A' && a[i] <= 'Z' ? char(a[i] - 'A' + 'a') : a[i];
        char y = b[i] >= 'A' && b[i] <= 'Z' ? char(b[i] - 'A' + 'a') : b[i];
        if (x != y)
            return false;
    }
    return true;
}

// Values that may appear at session level and be overridden in the media section.
struct Level {
    std::optional<std::string> ice_ufrag, ice_pwd;
    std::optional<Fingerprint> fingerprint;
    std::optional<DtlsSetup> setup;
};

struct ParseState {
    // session holds values seen before any m= line. media holds only values from the accepted
    // data-channel section, because attributes of other sections are skipped.
    Level session, media;
    bool in_media = false;       // inside some m= section
    bool in_application = false; // inside the first m=application section
    bool seen_application = false;
    Description out;
    // At most one of these comes from each source. parse_description prefers them in the order
    // a=sctp-port, a=sctpmap, m= line.
    std::optional<uint16_t> sctp_port, sctpmap_port, mline_port;
    std::string error;
};

// Records the message and returns false, so callers can write "return fail(...)" and stop the
// parse.
bool fail(ParseState &state, std::string message)
{
    state.error = std::move(message);
    return false;
}

// Every m= line opens a new section and clears in_application, so attributes of later sections are
// ignored. Only the first application section with a known data-channel protocol is taken.
bool parse_media_line(ParseState &state, std::string_view rest)
{
    state.in_media = true;
    state.in_application = false;
    std::string_view media = next_word(rest);
    if (media != "application" || state.seen_application)
        return true;
    next_word(rest); // port: 9 or 0 with trickle, unused over ICE
    std::string_view proto = next_word(rest);
    std::string_view format = next_word(rest);
    // The RFC 8841 form must name webrtc-datachannel as its format. The legacy form carries the
    // SCTP port there instead: "m=application 9 DTLS/SCTP 5000" sets mline_port to 5000.
    if (proto == "UDP/DTLS/SCTP" || proto == "TCP/DTLS/SCTP") {
        if (format != "webrtc-datachannel")
            return true;
    } else if (proto == "DTLS/SCTP") {
        uint16_t port = 0;
        if (!parse_number(format, port))
            return fail(state, "bad SCTP port in m= line");
        state.mline_port = port;
        state.out.legacy_sctpmap = true;
    } else {
        // An application section with another protocol is not taken, so a later one may still be.
        return true;
    }
    state.in_application = true;
    state.seen_application = true;
    return true;
}

// Any other value leaves setup untouched and returns false, which fails the whole description.
bool parse_setup(std::string_view value, DtlsSetup &setup)
{
    value = trim(value);
    if (value == "actpass")
        setup = DtlsSetup::ActPass;
    else if (value == "active")
        setup = DtlsSetup::Active;
    else if (value == "passive")
        setup = DtlsSetup::Passive;
    else
        return false;
    return true;
}

// line is the text after "a=". A line without a colon, such as "end-of-candidates", is all name
// with an empty value.
bool parse_attribute(ParseState &state, std::string_view line)
{
    std::string_view name = line, value;
    if (size_t colon = line.find(':'); colon != std::string_view::npos) {
        name = line.substr(0, colon);
        value = line.substr(colon + 1);
    }
    // Media-level attributes of other sections are not ours.
    if (state.in_media && !state.in_application)
        return true;
    // A repeated attribute at the same level replaces the earlier value.
    Level &level = state.in_media ? state.media : state.session;
    if (name == "ice-ufrag" || name == "ice-pwd") {
        value = trim(value);
        if (value.empty() || value.size() > max_token_bytes)
            return fail(state, "bad ICE credentials");
        (name == "ice-ufrag" ? level.ice_ufrag : level.ice_pwd) = std::string(value);
    } else if (name == "fingerprint") {
        // Only sha-256 is stored; a fingerprint with another algorithm is ignored rather than
        // rejected.
        std::string_view algorithm = next_word(value);
        if (!iequals(algorithm, "sha-256"))
            return true; // other hashes are allowed beside sha-256 (RFC 8122 section 5)
        auto fingerprint = parse_fingerprint(trim(value));
        if (!fingerprint)
            return fail(state, "bad sha-256 fingerprint");
        level.fingerprint = *fingerprint;
    } else if (name == "setup") {
        DtlsSetup setup;
        if (!parse_setup(value, setup))
            return fail(state, "bad a=setup");
        level.setup = setup;
    } else if (!state.in_media) {
        return true;
    } else if (name == "mid") {
        value = trim(value);
        if (value.empty() || value.size() > max_token_bytes)
            return fail(state, "bad a=mid");
        state.out.mid = std::string(value);
    } else if (name == "sctp-port") {
        uint16_t port = 0;
        if (!parse_number(trim(value), port))
            return fail(state, "bad a=sctp-port");
        state.sctp_port = port;
    } else if (name == "sctpmap") {
        uint16_t port = 0;
        // The value starts with the port followed by more words, so only the first word is parsed.
        if (!parse_number(next_word(value), port))
            return fail(state, "bad a=sctpmap");
        state.sctpmap_port = port;
    } else if (name == "max-message-size") {
        size_t size = 0;
        if (!parse_number(trim(value), size))
            return fail(state, "bad a=max-message-size");
        state.out.max_message_size = size; // 0 means no limit (RFC 8841 section 6)
    } else if (name == "candidate") {
        // Candidates beyond the cap are dropped without failing the description.
        if (state.out.candidates.size() >= max_description_candidates)
            return true;
        // The "a=" prefix is restored so write_description can emit the stored line unchanged.
        state.out.candidates.push_back("a=" + std::string(trim(line)));
    } else if (name == "end-of-candidates") {
        state.out.end_of_candidates = true;
    }
    return true;
}

// Blank lines are accepted. Any other line without "=" as its second character fails the whole
// description, as "v0" would.
bool parse_line(ParseState &state, std::string_view line)
{
    if (line.size() < 2 || line[1] != '=')
        return line.empty() ? true : fail(state, "malformed line");
    std::string_view rest = line.substr(2);
    switch (line[0]) {
    case 'm':
        return parse_media_line(state, rest);
    case 'a':
        return parse_attribute(state, rest);
    // Only a session-level o= line is read, and its second field is the session id: "o=- 123 2 IN
    // IP4 ..." gives 123. An unparseable id leaves session_id at 0 without an error.
    case 'o':
        if (!state.in_media) {
            next_word(rest); // username
            uint64_t id = 0;
            if (parse_number(next_word(rest), id))
                state.out.session_id = id;
        }
        return true;
    default:
        return true;
    }
}

} // namespace

std::optional<Description> parse_description(std::string_view sdp, std::string_view type, std::string *error)
{
    ParseState state;
    auto finish = [&](std::string message) -> std::optional<Description> {
        if (error)
            *error = std::move(message);
        return std::nullopt;
    };
    if (type != "offer" && type != "answer")
        return finish("description type is neither offer nor answer");
    // The length cap is checked before any line is split, bounding the work on oversized input.
    if (sdp.size() > max_description_bytes)
        return finish("description too long");
    state.out.type = std::string(type);
    // Lines are split on LF and a trailing CR is dropped, so LF-only and CRLF text parse alike.
    while (!sdp.empty()) {
        size_t end = sdp.find('\n');
        std::string_view line = sdp.substr(0, end);
        sdp = end == std::string_view::npos ? std::string_view{} : sdp.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!parse_line(state, line))
            return finish(state.error);
    }
    if (!state.seen_application)
        return finish("no data-channel section");
    Description &out = state.out;
    // A media-level value wins over a session-level one, e.g. ufrag "a" at session level and "b"
    // in the section gives "b".
    auto pick = [](auto &media, auto &session) { return media ? media : session; };
    auto ufrag = pick(state.media.ice_ufrag, state.session.ice_ufrag);
    auto pwd = pick(state.media.ice_pwd, state.session.ice_pwd);
    auto fingerprint = pick(state.media.fingerprint, state.session.fingerprint);
    auto setup = pick(state.media.setup, state.session.setup);
    if (!ufrag || !pwd)
        return finish("no ICE credentials");
    if (!fingerprint)
        return finish("no sha-256 fingerprint");
    out.ice_ufrag = *ufrag;
    out.ice_pwd = *pwd;
    out.fingerprint = *fingerprint;
    // RFC 4145 section 4: an absent setup attribute means active; an offer is actpass by JSEP.
    out.setup = setup ? *setup : (type == "offer" ? DtlsSetup::ActPass : DtlsSetup::Active);
    // Only an explicit a=setup:actpass can fail here, because the default for an answer is Active.
    if (type == "answer" && out.setup == DtlsSetup::ActPass)
        return finish("an answer may not use a=setup:actpass");
    // With none of the three present, sctp_port keeps the Description default of 5000.
    if (state.sctp_port)
        out.sctp_port = *state.sctp_port;
    else if (state.sctpmap_port)
        out.sctp_port = *state.sctpmap_port;
    else if (state.mline_port)
        out.sctp_port = *state.mline_port;
    return out;
}

// Emits one fixed layout whose BUNDLE group names only d.mid. The legacy flag switches both the m=
// line and the port attribute. Candidates are written as stored, each already starting with "a=".
std::string write_description(const Description &d)
{
    const char *setup = d.setup == DtlsSetup::ActPass ? "actpass" : d.setup == DtlsSetup::Active ? "active" : "passive";
    std::string port = std::to_string(d.sctp_port);
    std::string s;
    s += "v=0\r\n";
    s += "o=- " + std::to_string(d.session_id) + " 0 IN IP4 127.0.0.1\r\n";
    s += "s=-\r\n";
    s += "t=0 0\r\n";
    s += "a=group:BUNDLE " + d.mid + "\r\n";
    // Only the legacy form puts the SCTP port in the m= line.
    if (d.legacy_sctpmap)
        s += "m=application 9 DTLS/SCTP " + port + "\r\n";
    else
        s += "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n";
    s += "c=IN IP4 0.0.0.0\r\n";
    s += "a=mid:" + d.mid + "\r\n";
    s += "a=ice-ufrag:" + d.ice_ufrag + "\r\n";
    s += "a=ice-pwd:" + d.ice_pwd + "\r\n";
    s += "a=ice-options:trickle\r\n";
    s += "a=fingerprint:sha-256 " + format_fingerprint(d.fingerprint) + "\r\n";
    s += std::string("a=setup:") + setup + "\r\n";
    if (d.legacy_sctpmap)
        s += "a=sctpmap:" + port + " webrtc-datachannel 65535\r\n";
    else
        s += "a=sctp-port:" + port + "\r\n";
    // Always written, including a value of 0.
    s += "a=max-message-size:" + std::to_string(d.max_message_size) + "\r\n";
    for (const auto &candidate : d.candidates)
        s += candidate + "\r\n";
    if (d.end_of_candidates)
        s += "a=end-of-candidates\r\n";
    return s;
}

// Each byte becomes two upper-case hex digits, with colons between bytes: a leading 0xAB, 0x01
// gives "AB:01:...". The 32 bytes give 95 characters, the length parse_fingerprint expects.
std::string format_fingerprint(const Fingerprint &fingerprint)
{
    static constexpr char hex_digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(fingerprint.size() * 3);
    for (size_t i = 0; i < fingerprint.size(); ++i) {
        if (i)
            text += ':';
        text += hex_digits[fingerprint[i] >> 4];
        text += hex_digits[fingerprint[i] & 0xf];
    }
    return text;
}

std::optional<Fingerprint> parse_fingerprint(std::string_view text)
{
    // 32 pairs of hex digits joined by 31 colons.
    if (text.size() != sha256_bytes * 3 - 1)
        return std::nullopt;
    Fingerprint out{};
    for (size_t i = 0; i < sha256_bytes; ++i) {
        // Byte i starts at offset i*3, so separators must sit at offsets 2, 5, 8 and so on.
        if (i && text[i * 3 - 1] != ':')
            return std::nullopt;
        int high = hex_value(text[i * 3]), low = hex_value(text[i * 3 + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // Digit values 10 and 11 combine into 0xAB.
        out[i] = uint8_t(high << 4 | low);
    }
    return out;
}

} // namespace rtc::pc
