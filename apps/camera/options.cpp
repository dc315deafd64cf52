#include "options.h"

#include "inet/net_socket.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

namespace camera {
namespace {

using apps::take_number;
using apps::take_text;
using option = apps::option<options>;

bool take_start(options& o, std::string_view text) {
    o.start = text == "next" ? start_t::next : start_t::key;
    return text == "next" || text == "key";
}

/// [NAME=]URL. There may be a '=' in the URL, too.
bool take_source(options& o, std::string_view text) {
    source wanted;
    const std::string_view name = text.substr(0, text.find_first_of("=/:?"));
    if (name.size() < text.size() && text[name.size()] == '=') {
        wanted.name = name;
        text.remove_prefix(name.size() + 1);
    }
    wanted.url = text;
    const auto same = [&](const source& each) {
        return each.name == wanted.name || (each.url == "-" && wanted.url == "-");
    };
    // What no path can have.
    if (wanted.name.find_first_of("\\\t\r\n") != std::string::npos) return false;
    if (wanted.name.empty() || std::ranges::any_of(o.sources, same)) return false;
    if (wanted.url != "-" && !media::watcher::takes(wanted.url.c_str())) return false;
    o.sources.push_back(std::move(wanted));
    return true;
}

/// PORT or "off", of a service that has to be there when it is asked for.
bool take_port(std::optional<uint16_t>& port, bool& asked, std::string_view text) {
    asked = true;
    if (text != "off") return take_number(port.emplace(), text, 0, 65535);
    port.reset();
    return true;
}

/// NAME,NAME,...
bool take_users(options& o, std::string_view text) {
    o.sip_users = text;
    for (bool more = true; more;) {
        const std::string_view name = text.substr(0, text.find(','));
        if (!apps::is_sip_name(name)) return false;
        more = name.size() < text.size();
        text.remove_prefix(std::min(name.size() + 1, text.size()));
    }
    return true;
}

/// GROUP or GROUP:PORT.
bool take_group(options& o, std::string_view text) {
    constexpr unsigned room_for_tracks = 64;
    const size_t colon = text.find(':');
    o.multicast = text.substr(0, colon);
    sockaddr_in group{};
    // A dotted address alone: looking up a name would ask the network.
    const bool dotted = o.multicast.find_first_not_of("0123456789.") == std::string::npos;
    if (!dotted || net_addr_setup(group, o.multicast.c_str(), 0) != 0) return false;
    const bool is_group = (ntohl(group.sin_addr.s_addr) >> 28) == 14;
    return is_group && (colon == std::string_view::npos ||
                        (take_number(o.multicast_port, text.substr(colon + 1), 1024, 65535 - room_for_tracks) &&
                         o.multicast_port % 2 == 0));
}

std::span<const option> table() {
    static const option all[] = {
        {"--video", "FILE.h264", "pictures: an H.264 stream in Annex B form", take_text(&options::video)},
        {"--audio", "FILE", "sound: .wav of mono, 8000 Hz, \xC2\xB5-law or 16-bit PCM, or .aac (ADTS)",
         take_text(&options::audio)},
        {"--jpeg", "FILE...", "pictures of /jpeg, five a second",
         [](options& o, std::string_view text) {
             o.jpeg.emplace_back(text);
             return !text.empty();
         }},
        {"--analytics", "FILE.json", "detector reports, one JSON document a line, five a second",
         take_text(&options::analytics)},
        {"--source", "[NAME=]URL",
         "fetch rtsp://, rtmp:// or http://... and serve it as /NAME (live); may be given again with another NAME",
         take_source},
        {"--transport", "WAY", "of rtsp:// sources: tcp (the default), udp, multicast or http",
         [](options& o, std::string_view text) { return apps::take_transport(o.transport, text); }},
        {"--on-demand", "", "fetch a source only while somebody watches it",
         [](options& o, std::string_view) { return o.on_demand = true; }},
        {"--bind", "ADDRESS", "address to listen on (127.0.0.1)", take_text(&options::bind)},
        {"--rtsp", "PORT", "RTSP port (8554); 0 takes a free one",
         [](options& o, std::string_view text) { return take_number(o.rtsp_port, text, 0, 65535); }},
        {"--http", "PORT|off",
         "a page for browsers, DASH, JPEG pictures, the state and ONVIF (8080, unless another program has it); "
         "0 takes a free port",
         [](options& o, std::string_view text) { return take_port(o.http_port, o.http_asked, text); }},
        {"--discovery", "on|off",
         "have ONVIF clients of the local network find the camera (on, where --bind and --http let them reach it)",
         [](options& o, std::string_view text) {
             o.discovery = text == "on";
             return text == "on" || text == "off";
         }},
        {"--rtmp", "PORT|off", "RTMP port (1935, unless another program has it); 0 takes a free one",
         [](options& o, std::string_view text) { return take_port(o.rtmp_port, o.rtmp_asked, text); }},
        {"--sip", "USER[:PASSWORD]@SERVER[:PORT][;tcp]",
         "register at a SIP server (port 5060, over UDP), and answer calls with the pictures and sound of the first "
         "stream",
         [](options& o, std::string_view text) { return o.sip.emplace().parse(text, true); }},
        {"--sip-server", "PORT", "port of a SIP relay for --sip-users (5060), over TCP, without passwords",
         [](options& o, std::string_view text) { return o.sip_server = take_number(o.sip_port, text, 1, 65535); }},
        {"--sip-users", "NAMES", "run that relay: these users, separated by ',', call each other through it",
         take_users},
        {"--multicast", "GROUP[:PORT]", "offer RTP over UDP multicast, from this even port on (5004; 1024 to 65470)",
         take_group},
        {"--ttl", "N", "hops that multicast goes (1)",
         [](options& o, std::string_view text) { return take_number(o.ttl, text, 0, 255); }},
        {"--user", "NAME", "ask viewers for this user (Digest; of RTMP authmod=adobe, which ffmpeg knows)",
         apps::take_credential<options>(&apps::credentials::user)},
        {"--password", "TEXT", "and this password", apps::take_credential<options>(&apps::credentials::password)},
        {"--password-file", "FILE", "or the first line of a file; without both, the variable INET_PASSWORD",
         apps::take_credential<options>(&apps::credentials::password_file)},
        {"--threads", "N", "network threads that share the viewers (1; 64 at most)",
         [](options& o, std::string_view text) { return take_number(o.threads, text, 1, 64); }},
        {"--start", "key|next",
         "a viewer begins with the last key picture (key, the default) or with the next one (next)", take_start},
        {"--backlog", "BYTES", "may wait for a viewer before pictures are left out (2097152; from 65536)",
         [](options& o, std::string_view text) { return take_number(o.backlog, text, 64u << 10, 1u << 30); }},
        {"--stall", "SECONDS", "after which a viewer that takes next to nothing is dropped (10)",
         [](options& o, std::string_view text) { return take_number(o.stall, text, 1, 3600); }},
        {"--timeout", "SECONDS", "after which an RTSP session without request or report ends (60)",
         [](options& o, std::string_view text) { return take_number(o.timeout, text, 1, 3600); }},
        {"--record", "FOLDER", "record the streams with H.264 pictures to files of a minute",
         take_text(&options::record)},
        {"--keep", "BYTES", "of recordings: the oldest go (10737418240)",
         [](options& o, std::string_view text) { return take_number(o.keep, text, 1, UINT64_MAX); }},
        {"--log", "FILE", "write what the library logs to a file", take_text(&options::log)},
    };
    return all;
}

constexpr std::string_view explanations = R"(
Without files and sources it plays the bundled clip. Ctrl-C ends it.

Streams are rtsp://HOST:8554/NAME and rtmp://HOST/NAME, or rtmp://HOST/ANYTHING/NAME for players that want an
application. RTSP leaves out AAC of --audio.

A source is passed on as it comes: pictures, sound and metadata. When it goes away viewers stay, and it is fetched again
after 1, 2, 4, ... 30 s. "--source -" reads H.264 in Annex B form from the standard input, paced by its arrival:
  libcamera-vid -t 0 --inline -o - | inet-camera --source -
  inet-camera --source door=rtsp://10.0.0.7/live --source yard=rtsp://user:secret@10.0.0.8/h264 --on-demand

Calls over SIP are sent H.264 pictures and G.711 sound; AAC is left out. Digits that the other end presses are printed.
SIP and its media use all interfaces, whatever --bind says, and who calls needs no --user:
  inet-camera --sip door:secret@10.0.0.1
  inet-camera --sip-users door,anna --sip "door@127.0.0.1;tcp"
)";

}  // namespace

std::optional<options> parse_options(std::span<const std::string> arguments, std::string& error) {
    options result;
    result.about = apps::asks_about(arguments);
    if (result.about != apps::about_t::nothing) return result;
    if (!apps::parse_command_line(table(), arguments, result, error) || !result.login.complete(error))
        return std::nullopt;
    if (result.sip_server && result.sip_users.empty()) {
        error = "--sip-server needs --sip-users";
        return std::nullopt;
    }
    return result;
}

std::string usage() {
    return "inet-camera: a clip, other cameras or a pipe as a network camera\n\nusage: inet-camera [OPTION]...\n\n" +
           apps::describe_options(table()) + std::string(explanations);
}

}  // namespace camera
