/// Watchers fetch a source over the network. They hand its frames to a callback or push them into a stream. Sources are
///     rtsp://
///     rtmp://    H.264, AAC, MP3 and G.711; the connection is not encrypted; a server may ask
///                for user and password by "authmod=adobe"
///     http://    multipart streams: JPEG pictures, H.264 pictures in Annex B form, a picture a part, and G.711 µ-law
///                sound. Their frames have the time at which they come
///
///     media::watcher watcher("rtsp://user:password@camera/live", {.transport = media::transport_t::udp});
///     watcher.into(*live);                  // or watcher.on_frame(take, this)
///     if (!watcher.start(&error)) ...
///
/// A watcher connects, requests and receives the media, and keeps the session alive. When the source goes away it
/// connects again, after 1, 2, 4, ... 30 seconds; once a frame has come, from 1 again. When nothing arrives over UDP in
/// three seconds, or the source refuses UDP, it requests the media over TCP and stays with TCP. A source may answer
/// that it is elsewhere (301, 302, 303, 307; over HTTP also 308). It is then sought there, up to five times in a row.
/// User and password go along to the same host alone.
///
/// Only whole frames are handed over. After a loss H.264 goes on with the next key picture.
///
/// Threads: start(), stop() and what is set before start() belong to one thread at a time. The callbacks come from the
/// network thread, one at a time. Inside a callback end() and status() may be called, but not start(), stop() or the
/// destructor. After stop() no callback runs.
///
/// Bounds for one source:
///     input             64 KiB for each connection (two over HTTP), and the bounds of rtsp3::Rtsp or net::ProtocolRtmp
///     frames            8 MiB for each of 8 tracks; a longer frame is left out
///     frames that wait  over RTMP a second, 256 frames and 8 MiB and one frame, until both tracks are known
///     UDP               1 MiB and one reorder window (inet/rtp_reorder.h) for each track
///     time to answer    watcher::settings_t::timeout for the connection and all answers together
///     silence           the same, between two packets
///     name look-up      one at a time, on a thread of its own
///     places            of settings_t::nt, from start() to stop() (net::nt_places): 1 for the connection, 2 for those
///                       over HTTP; over UDP 7 when it pushes into a stream, else 17
#pragma once

#include "avc/frame.h"
#include "inet/net_thread.h"
#include "media/api.h"
#include "media/stream.h"

#include <cstdint>

namespace media {

/// How the media of an RTSP source travels.
enum class transport_t : uint8_t {
    tcp,        ///< inside the RTSP connection
    udp,        ///< UDP unicast
    multicast,  ///< UDP multicast
    http,       ///< inside RTSP, which is inside two HTTP connections to the port of the address
};

/// How an attempt to fetch ended.
enum class outcome_t : uint8_t {
    ok,                ///< as asked for: by end(), stop(), a callback that returned 0, or settings_t::duration
    failed,            ///< no memory, no thread, no port
    no_connection,     ///< the source cannot be reached
    refused,           ///< the source refuses the user and password, or asks for them: 401, 403
    not_found,         ///< no such stream: 404
    protocol_error,    ///< the source answers with another status, malformed, or not at all
    no_transport,      ///< the source does not offer the transport: 461
    nothing_received,  ///< the source agreed to send, but no media came
    not_written,       ///< the file of settings_t::save_as cannot be written
    connection_lost,   ///< media came, then the connection or the stream ended or went silent
};

/// A fetched frame. Valid until the callback returns.
struct watched_t {
    /// A whole frame; avc_frame_dup() keeps it. `time` is this machine's clock at the beginning of the play plus
    /// `media_time`: of a picture the time of its display, over RTMP that of its decoding. A metadata document comes
    /// unchanged: as "META" where the source announced vnd.onvif.metadata, else as "UNIV".
    av::frame_t frame{};
    uint32_t track = 0;           ///< its place in `formats` of watch_event_t and among the tracks of status()
    bool first_of_format = true;  ///< no earlier track has this format
    int64_t media_time = 0;       ///< exact microseconds from the start of the attempt's media
    uint64_t utc = 0;             ///< wall clock of the source, microseconds since 1970; 0 until it has told
};

/// What a watcher reports. Valid until the callback returns.
struct watch_event_t {
    enum what_t : uint8_t {
        connecting,     ///< an attempt begins
        tracks,         ///< `formats` are known; frames come from now on
        playing,        ///< the source has agreed to send
        saving,         ///< what comes is written to the file `text`
        track_refused,  ///< it goes on without a track
        falls_back,     ///< it will ask again over TCP
        pausing,        ///< the attempt ended; the next one begins in `pause` seconds
        ended,          ///< it has ended for good, until the next start()
    };
    what_t what = connecting;
    outcome_t outcome = outcome_t::ok;  ///< track_refused, pausing, ended: why
    const char* text = "";              ///< the same in words; "" when all went well; saving: the file
    uint32_t pause = 0;
    const format_t* formats = nullptr;
    uint32_t format_count = 0;
};

/// What was received of a track. Later attempts add to the track of the same place and format.
struct track_counts_t {
    uint32_t fcc = 0;
    uint64_t frames = 0;    ///< whole ones
    uint64_t bytes = 0;     ///< of them
    uint64_t left_out = 0;  ///< frames with gaps, and pictures that build on them
    uint64_t packets = 0;
    uint64_t lost = 0;    ///< packets
    uint64_t length = 0;  ///< microseconds of media, from the first frame to the last
    uint64_t jitter = 0;  ///< microseconds between arrivals (RFC 3550, A.8), as it was last
};

class MEDIA_API watcher final {
public:
    static constexpr uint32_t forever = UINT32_MAX;
    static constexpr uint32_t most_tracks = 32;  ///< of status(): a source may describe others each time

    /// The texts are copied.
    struct settings_t {
        transport_t transport = transport_t::tcp;  ///< of RTSP
        const char* user = nullptr;  ///< replaces that of the address; not percent-coded, as is the password
        const char* password = nullptr;
        uint32_t timeout = 10;         ///< seconds, at least 1
        uint32_t reconnect = forever;  ///< attempts in a row that may follow one that failed
        bool insist = false;           ///< reconnect also after outcome_t::failed, and after refused and not_found
                                       ///< with the longest pause
        uint64_t duration = 0;         ///< microseconds of media, from the first picture on, after which it ends; 0 is
                                       ///< without end. Pictures that build on one shown later are left out with it
        uint32_t kinds = all_kinds;    ///< kinds of tracks that are fetched
        bool sets_in_slices = false;   ///< H.264 parameter sets stand before every slice, not before key pictures alone
        const char* save_as =
            nullptr;                ///< HTTP: the file for an answer that is no stream. Where it ends with '/', or is
                                    ///< "", the file there has the last name of the address. Null: such an answer is
                                    ///< outcome_t::protocol_error. A file that did not come whole is removed
        net::nt_ctx* nt = nullptr;  ///< valid until the watcher ends; null for a thread of its own
    };

    enum class state_t : uint8_t { idle, connecting, playing, pausing, ended };

    struct status_t {
        state_t state = state_t::idle;
        outcome_t outcome = outcome_t::ok;         ///< of the last attempt that ended
        char text[256] = "";                       ///< the same in words
        transport_t transport = transport_t::tcp;  ///< in use
        uint32_t attempts = 0;                     ///< since start()
        uint64_t saved = 0;                        ///< bytes of the file,
        uint64_t to_save = 0;                      ///< of so many; 0 when the source does not tell
        uint32_t track_count = 0;
        track_counts_t tracks[most_tracks];  ///< since start(); at most a tenth of a second old
    };

    /// @param url  copied
    explicit watcher(const char* url) noexcept : watcher(url, settings_t{}) {}
    watcher(const char* url, const settings_t& settings) noexcept;
    /// stop()
    ~watcher();
    watcher(const watcher&) = delete;
    watcher& operator=(const watcher&) = delete;

    /// 1 for an address that a watcher can fetch: rtsp://[user:password@]host[:port]/path, rtmp:// or http://, user and
    /// password percent-coded. Blanks, controls and characters beyond ASCII are coded where they are not. IPv6
    /// addresses are not taken. Any thread.
    static int takes(const char* url) noexcept;

    /// Has the frames pushed into a stream, which is held. The first track of each kind is fetched, and its format
    /// declared. When the connection is lost, or the watcher stops, it calls stream::gap(). It never calls
    /// stream::end().
    void into(stream& to) noexcept;
    /// Has `frame` called for each frame. @return 1 to go on, 0 to end
    void on_frame(int (*frame)(void* arg, const watched_t& got), void* arg) noexcept;
    void on_event(void (*event)(void* arg, const watch_event_t& what), void* arg) noexcept;

    /// Starts the watcher, also again after stop() or when it has ended. @return 1, also when it runs already; 0 with a
    /// reason in `error`, such as a network thread without enough places
    int start(failure_t* error = nullptr) noexcept;
    /// Ends now. A playing source is told; its answer is not awaited.
    void stop() noexcept;
    /// Ends the session with the source, then the watcher, within about a second. Event `ended` reports the end. Any
    /// thread.
    void end() noexcept;
    /// Waits at most `milliseconds` until it has ended. One thread at a time. @return 1 when it has, else 0
    int wait(uint32_t milliseconds) noexcept;
    /// Any thread.
    status_t status() const noexcept;

    struct inside;

private:
    inside* inside_;
};

}  // namespace media
