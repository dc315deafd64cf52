/// RTSP session (RFC 2326): one conversation over one byte stream, in one of two roles. A server answers OPTIONS,
/// DESCRIBE, SETUP, PLAY, PAUSE, GET_PARAMETER, SET_PARAMETER and TEARDOWN, and streams the tracks that it announced. A
/// client requests tracks and delivers the frames that it receives. RTP travels inside the conversation
/// (RFC 2326, 10.12), over UDP unicast or over UDP multicast. The conversation may travel over two HTTP connections.
///
/// A session begins as a server. It becomes a client for good:
///   - with open(), or
///   - with process_x(nullptr) from outside of an event, before a track is announced.
/// A call that belongs to the other role does nothing and returns 0 or null.
///
/// A session uses no socket. Its owner, an rtsp3::IRtsp, does the input and output. Received bytes go into process(),
/// received UDP packets into process_rtp(). Event rtsp_send announces bytes in send_buffer(). UDP packets are announced
/// when they are ready. In both roles:
///
///     on rtsp_event    rtsp_send:   send the bytes of send_buffer(), and drop the sent ones with core_buf_ignore()
///                      rtsp_rtcp:   send rtp()->packet to the peer's RTCP port
///                      rtsp_close:  send the bytes that are left, close the connection. Destroy the session when the
///                                   call that raised the event has returned
///
/// Server:
///
///     on rtsp_event    open_server: add_trak() for each stream, then send_sdp(). Owed
///                      rtsp_setup:  open ports when trak()->protocol is rtp_udp, then send_setup(). For rtp_multicast
///                                   name the group there, or null to refuse it. Owed
///                      rtsp_play:   send_play(), then send_frame() for each frame from now on. Owed
///                      send_rtp:    send rtp()->packet, or with send_packets() all of rtp()->cut, to the client's port
///                                   trak()->client_port (its RTCP port is the next one), or to the group
///                      rtsp_stop:   the client is done; free the ports. The connection stays, as a client that
///                                   changes the transport sets up again on it
///     on a timer       end the session when activity() has not changed for the owner's timeout
///
/// Owed answers: the three events marked "Owed" need an answer. It is the call named above, or send_error(). The owner
/// gives it from inside the event, or later on the session's thread. Until then:
///   - later requests wait, within the bound for input. They count as activity() when they are served;
///   - received reports and sent frames pass;
///   - trak() is the track of an owed SETUP.
/// After a late answer the session serves the waiting requests before the call returns. Inside another event it serves
/// them when the call that raised that event returns.
///
/// An answer is refused (it returns 0 and sends nothing) when it is repeated, belongs to another request, or comes
/// after close(). An answer for which memory is out is not sent, and no longer owed. When clear_traks() has dropped the
/// tracks of an owed SETUP or PLAY, only send_error() is taken. Without a handler no answer is owed. Before the very
/// first request, send_sdp() and send_error() may be called without one.
///
/// Client: set_protocol(), connect, open(). The session goes from OPTIONS to PLAY by itself. Each step follows the
/// answer to the one before:
///
///     on rtsp_event    open_client: the tracks are known: take unwanted ones out with select_trak()
///                      rtsp_setup:  trak() is set up next. For rtp_udp open an even port and the odd one after it, and
///                                   give the even one to send_setup(nullptr, port), from inside the event. Without
///                                   that call the track is left out. The other transports need no call
///                      rtsp_ready:  all are set up: server_port, source, destination and channel of each track are
///                                   known. Join groups. PLAY is sent when the event returns
///                      rtsp_play:   PLAY was answered
///                      rtsp_frame:  take frame(), of trak()
///                      rtsp_error:  a request failed, see failure(); the session sends nothing more by itself
///     on a timer       send_keep_alive() every keep_alive_interval() microseconds; flush() when no data has come for
///                      a while
///
/// RTSP over HTTP: the peer opens a GET connection, which carries what the server sends, and a POST connection, which
/// carries the client's requests as Base64. Both name the same x-sessioncookie.
/// Server: each of the two connections has a session of its own.
///   1. On event tunnel_get note the session under its tunnel_cookie().
///   2. On tunnel_post look up the session of that cookie. Check that it came from the same address and has no POST
///      connection yet.
///   3. join() the POST connection's session to it. The GET's session then serves what process() of the POST's session
///      takes, and answers on the GET connection.
/// Until it is joined, the POST's session keeps received bytes. Bytes that follow the GET on its own connection are
/// dropped. An owner that ends one connection ends the other, too.
///
/// Client: set_tunnel(1), connect, open().
///   1. On the rtsp_send after tunnel_get, send_buffer() holds the GET. Send it on the first connection. Bytes received
///      there go into process().
///   2. On tunnel_post the GET was answered. Open a second connection to the same server. From then on send
///      send_buffer() there. Drop the bytes that the server sends on it.
///
/// All calls belong to the owner's network thread. From inside an event every call is allowed but destroy(), open() and
/// those that take input: make these when the call that raised the event has returned. close() inside an event takes
/// effect when the call that raised the event returns. A session answers only on the connection, or the pair of tunnel
/// connections, that made it.
///
/// A head with a NUL, or with Content-Length fields that differ, is refused and ends the conversation. Names and values
/// of fields lose trailing blanks. A CSeq is echoed unchanged, also when it is no number.
///
/// Bounds for one peer:
///     input                  80 KiB, in a buffer of at most twice that: 64 KiB waiting, and 16 KiB being taken
///       header               4098 bytes
///       body                 64 KiB
///       interleaved packet   65535 bytes
///     unread output          64 KiB of messages and reports, and one message; frames by set_send_limit()
///     useless headers        100 malformed headers and unasked answers, between two asked answers
///     in all                 512 KiB, also while a description is taken
/// And for a client, for each of at most max_traks tracks:
///     parameter sets         64 KiB
///     frame                  set_frame_limit() bytes, a longer one is left out; and the bounds of rtp::Rtp
/// A peer that exceeds a bound, or breaks the framing, is logged once, and the session raises rtsp_close.
///
/// When memory is out, the current message or picture is left out whole. A client request that could not be sent raises
/// rtsp_error.
#pragma once

#include "avc/frame.h"
#include "core/api.h"
#include "core/buf.h"
#include "core/owned.h"
#include "inet/net_http_header.h"
#include "inet/rtp_packets.h"
#include "inet/rtp_protocol.h"

#include <cstdint>

namespace rtsp3 {

/// How the packets of a track travel.
struct protocol_t {
    enum enum_t : int {
        rtp_tcp = 0,        ///< inside the RTSP stream, behind '$'
        rtp_udp = 1,        ///< UDP unicast
        rtp_multicast = 2,  ///< UDP multicast
    };
};

/// What the handler is called for. The numbers are fixed, and so are the texts of Enum::event_name(). Most of those
/// texts name the event of the next number. The names here are the right ones.
struct event_t {
    enum enum_t : int {
        open_client = 0,   ///< client: DESCRIBE was answered, the tracks are known
        open_server = 1,   ///< server, DESCRIBE of uri(): all earlier tracks are gone; announce tracks and answer with
                           ///< send_sdp() or send_error(), now or later
        rtsp_close = 2,    ///< the peer broke a bound: the conversation is over, close the connection
        rtsp_setup = 3,    ///< server, SETUP of trak(): answer with send_setup() or send_error(), now or later. Client,
                           ///< before SETUP of trak(): send_setup() gives its port, now
        rtsp_key = 4,      ///< server: follows tunnel_post
        rtsp_ready = 5,    ///< client: every wanted track is set up or failed; PLAY goes out on return
        rtsp_play = 6,     ///< server, PLAY: answer with send_play() or send_error(), now or later; frames are taken
                           ///< from the answer on. Client: PLAY was answered; frames may already have come
        rtsp_pause = 7,    ///< PAUSE was answered; until the next PLAY a server takes no frame, and a client gets none
        rtsp_stop = 8,     ///< TEARDOWN was answered; no track is set up any more, all stay announced
        rtsp_error = 9,    ///< client: a request failed: method(), status() and failure() tell which and why
        rtsp_send = 10,    ///< bytes were added to send_buffer(): a message, or all packets of a frame
        send_rtp = 11,     ///< server, trak() is set up over UDP: an RTP packet of it is ready in rtp()->packet; on
                           ///< send_packets() all packets of the frame, in rtp()->cut
        rtsp_frame = 12,   ///< client: frame() of trak() is complete
        rtsp_rtcp = 13,    ///< an RTCP packet of trak(), set up over UDP, is ready in rtp()->packet
        tunnel_get = 14,   ///< server: the GET of an HTTP tunnel was answered. Client: the next rtsp_send sends the GET
        tunnel_post = 15,  ///< server: the POST of an HTTP tunnel. Client: GET was answered, open the POST connection
    };
};

struct Enum {
    /// The name of an event by its number, for logs: 6 is "rtsp_pause", 10 "send_rtp", 12 "rtsp_rtcp"; "rtsp_unknown"
    /// from 13 on.
    INET_API static const char* event_name(unsigned event) noexcept;
};

/// Tracks of a session, at most.
inline constexpr uint32_t max_traks = 8;

/// A stream that the session announces or, as a client, was told of. Owned by the session.
/// Server: made by Rtsp::add_trak(), valid until the next DESCRIBE (before its event), clear_traks() or close().
/// Client: made before open_client, valid until open(), clear_traks() or close().
struct trak_t {
    uint32_t fcc;                 ///< server: "H264", "META", "JPEG", "PCMU" or "UNIV" (avc/fcc.h), with
                                  ///< Rtsp::set_all_formats() "PCMA" or "mp4a", too. Client: "H264",
                                  ///< "JPEG", "PCMU", "PCMA", "G726", "mp4a", "META" or "MP4A" (LATM, never delivered);
                                  ///< 0 for another encoding
    core::owned_text name;        ///< the owner's text for the track; null for none. Client: its media word
    const char* media;            ///< media word of the SDP; server: and value of its control attribute: "video", ...
    protocol_t::enum_t protocol;  ///< of the last SETUP
    uint8_t set_up;               ///< 1 when a SETUP of it was answered
    uint8_t channel;              ///< TCP: channel of the RTP packets; the next one is that of RTCP
    uint16_t client_port;         ///< UDP: the client's port for RTP; the next one is that for RTCP
    uint16_t server_port;         ///< UDP: the server's port for RTP, as send_setup() was told or the server answered;
                                  ///< multicast: the port of the group. 0 when the server did not tell
    rtp::trak_t* rtp;             ///< its RTP side, with the clock rate and the counters. Client: null when the track
                                  ///< cannot be received; `pt` is a substitute when another track has the payload type
                                  ///< of its packets
    const rtp::trak_t* shared;    ///< server: see Rtsp::share_stream(); else null
    uint32_t rate;                ///< clock of the rtpmap in Hz: of sound, samples per second. Server: as it was given
    uint32_t channels;            ///< of sound; 0 when not told
    buf_t config;                 ///< "mp4a": AudioSpecificConfig (ISO/IEC 14496-3, 1.6)

    // Client
    core::owned_text encoding;     ///< name of its rtpmap; null for none
    core::owned_text control;      ///< value of its control attribute; null for none
    core::owned_text uri;          ///< URI of its SETUP
    core::owned_text source;       ///< UDP: address that the server sends from, when it is not that of the connection
    core::owned_text destination;  ///< multicast: the group
    uint32_t server_ssrc;          ///< SSRC that the server announced; 0 for none
    uint8_t wanted;                ///< 1 when it is to be set up
    buf_t parameter_sets;          ///< "H264": SPS and PPS in Annex B form, from the SDP and then from the stream.
                                   ///< Server: see Rtsp::describe_trak()

    // On rtsp_frame. Sender reports (RFC 3550, 6.4.1) tell which moment of the server's clock an RTP time is, so
    // ntp_time puts sound and picture on one clock.
    int64_t media_time;  ///< exact microseconds since the RTP time of RTP-Info. Without one they count from the first
                         ///< frame of all tracks; the track's own first frame stands at the time of its arrival. So it
                         ///< is for a time more than 10 s off. After a PAUSE all tracks go on from the furthest one
    uint64_t ntp_time;   ///< the server's clock, microseconds since 1970-01-01; 0 before the first report of the track
};

/// What an announced track of sound is.
struct sound_t {
    uint32_t rate = 0;      ///< samples per second; 0 for the usual one of the format
    uint32_t channels = 0;  ///< 0 for one
    buffer_t config{};      ///< "mp4a": AudioSpecificConfig, 1 to 64 bytes
};

/// Where parameter sets stand in received H.264 frames.
enum class parameter_sets_t : uint8_t {
    slices,  ///< before every slice
    keys,    ///< as encoders send them: once before the first slice of a key picture, and of another picture when they
             ///< have changed
};

class Rtsp;

/// Owner of a session. The call comes from the thread that drives the session; see above what each event asks for.
class INET_API IRtsp {
public:
    virtual void on_rtsp_event(Rtsp* rtsp, event_t::enum_t event) noexcept = 0;

protected:
    ~IRtsp() = default;
};

class INET_API Rtsp {
public:
    /// @return null when memory is out. End it with destroy().
    static Rtsp* create(const char* file, int line) noexcept;
    /// Ends the conversation without a message to the peer, and releases the session. Null is ignored. Not from inside
    /// an event.
    static void destroy(Rtsp* rtsp) noexcept;

    virtual ~Rtsp();
    Rtsp(const Rtsp&) = delete;
    Rtsp& operator=(const Rtsp&) = delete;

    /// Ends the conversation. All tracks are dropped and all buffers emptied. Later input is dropped, later output is
    /// refused.
    void close() noexcept;
    /// Drops all tracks. It has no effect from inside send_rtp, rtsp_rtcp, rtsp_frame, and an rtsp_send for a report.
    void clear_traks() noexcept;

    // Configuration

    void set_handler(IRtsp* handler) noexcept;

    /// Client: how the tracks are to travel; rtp_tcp unless set. Before open(), or before rtsp_setup of a track.
    void set_protocol(protocol_t::enum_t protocol) noexcept;

    /// Client: whether the conversation goes over two HTTP connections. RTP is then interleaved. Before open().
    void set_tunnel(bool on) noexcept;

    /// Client: bytes that one frame may take; 8 MiB unless set. A longer one is left out whole.
    void set_frame_limit(uint32_t bytes) noexcept;

    /// Client: parameter_sets_t::slices unless set.
    void set_parameter_sets(parameter_sets_t where) noexcept;

    /// Off unless set. On, a server announces and sends "PCMA" and "mp4a" as well, and "META" as Rtp::set_all_formats()
    /// says. A client's frames of "mp4a" are then single access units; while it is off, they are payloads of packets.
    /// Call it before tracks are announced, or before open().
    void set_all_formats(bool on) noexcept;

    /// Client: whether frames are handed over as soon as they look complete; off unless set. While it is off, a frame
    /// is handed over when the next one begins, an interval later.
    ///
    /// While it is on, the session counts the packets of a frame that may end it: of H.264 and JPEG those with the
    /// marker bit, from the first slice on; of other formats all. When 32 whole frames in a row had the same count, a
    /// frame is handed over with the packet that reaches that count. The count is forgotten:
    ///   - at a frame that differs,
    ///   - at another SPS,
    ///   - for good, when more slices come of a frame that was handed over already. They follow as a frame that is not
    ///     complete.
    void set_prompt(bool on) noexcept;

    /// Starts the client role: OPTIONS, or the GET of the tunnel, goes to the send buffer. A user and password in the
    /// URI ("rtsp://user:password@host/path", percent-coded) are taken out of it: they are used to answer a 401, and
    /// are not sent in a request line. An earlier conversation of this session is forgotten. Not from inside an event.
    ///
    /// A 401 may hold several challenges (RFC 7235, 2.1). The first Digest challenge that can be computed is answered,
    /// else Basic. Digest (RFC 7616) can be computed for MD5 and SHA-256, also with "-sess", without qop or with "auth"
    /// or "auth-int". Each request is sent again once, and up to three times where the server says that the nonce was
    /// stale. A 401 that cannot be answered raises rtsp_error, and is its status().
    ///
    /// Beyond inet/net_sdp.h, the description may have these faults, which cameras make:
    ///   - lines that end with LF or CR alone, a last line without an end
    ///   - more blanks than there should be, empty parameters, parameters in capitals
    ///   - one parameter set alone in sprop-parameter-sets, or more than two
    ///   - a static payload type (RFC 3551) with another name in its rtpmap
    ///   - media with one payload type: packets are told apart by their channel or port
    /// A control is appended to the base: Content-Base, Content-Location, a control of the session that is a URI, or
    /// the URI of open() with a '/' behind it. Where SETUP is answered with 404, it is resolved against the base
    /// instead (RFC 3986, 5.2).
    /// @return 1, or 0 when memory is out, the URI is null, not printable or has no host, the session is closed, or an
    ///         event is being raised
    int open(const char* uri) noexcept;

    /// Whether a request with an unknown method is answered, with 501 and the known methods in Public. Off unless set:
    /// such a request is skipped.
    void set_unknown_methods(bool answered) noexcept;

    /// The URI that is served. With "/" behind it, it is the content base. DESCRIBE sets it to its own.
    /// @return 1, or 0 when memory is out; both are then as before.
    int set_uri(const char* uri) noexcept;

    /// Server: every request but OPTIONS then needs a Digest answer (RFC 2617, without qop) of this user to the realm
    /// "inet" and a random nonce of this session. A request without it gets 401 and raises no event. With a null user,
    /// as at the start, every request passes.
    /// @return 1, or 0 when memory is out; nobody is then admitted.
    int set_credentials(const char* user, const char* password) noexcept;

    /// Server: bytes that may wait in send_buffer() for a frame to be taken; 1 MiB unless set. Above it a frame that
    /// would be sent over TCP is left out whole. So at most this many bytes and one frame wait for a client that
    /// stalls. With 0 no frame is taken.
    void set_send_limit(uint32_t bytes) noexcept;

    /// Server: announces a track, in the order of the SDP. META gets payload type 107, JPEG 26, PCMA of 8000 Hz and one
    /// channel 8, all others the next one from 96 up.
    /// @param name   a text for the owner's use; may be null
    /// @param sound  copied
    /// @return null for another format, a second one with payload type 107, 26 or 8, "mp4a" without rate or
    ///         configuration, a ninth track, or when memory is out
    trak_t* add_trak(uint32_t fcc, const char* name, const sound_t& sound, const char* file, int line) noexcept;
    trak_t* add_trak(uint32_t fcc, const char* name, const char* file, int line) noexcept {
        return add_trak(fcc, name, sound_t{}, file, line);
    }

    /// Server: the parameter sets (SPS and PPS in Annex B form, at most 16 KiB) of an announced "H264" track, copied
    /// into it. send_sdp() then describes them: "a=fmtp:PT packetization-mode=1;profile-level-id=..;
    /// sprop-parameter-sets=.." (RFC 6184, 8.1). Without them a client knows the size of the picture only from the
    /// first key picture on.
    /// @return 1, or 0 for another track, without an SPS or a PPS, or when memory is out; the track is then as before
    int describe_trak(const trak_t* trak, buffer_t parameter_sets) noexcept;

    // Answers of the server, see "Owed answers" above. @return 1, or 0 when nothing was sent: not owed, out of memory,
    // or closed.

    /// Answers DESCRIBE with the tracks (RFC 4566). The texts make the session name "s1 s2 s3"; if one is null the
    /// answer is 404.
    /// @param start_us, end_us  microseconds; when both are not 0 the range is given, in whole seconds
    int send_sdp(const char* s1, const char* s2, const char* s3, uint64_t start_us, uint64_t end_us) noexcept;

    /// Server: answers SETUP. trak() is set up, with a random SSRC and first sequence number.
    /// Client, from inside rtsp_setup: sends the SETUP of trak().
    /// @param destination  server, trak()->protocol is rtp_multicast: the group. Null refuses it and returns 0. Then
    ///                     rtsp_setup comes again with the client's next alternative, or 461 is the answer: when the
    ///                     event returns, or before a late call returns. Else not used, may be null
    /// @param port         rtp_udp: our RTP port (RTCP is the next one); rtp_multicast: that of the group
    int send_setup(const char* destination, unsigned port) noexcept;

    /// Server, while an answer to SETUP of a multicast track is owed: the owner has a packetizer of its own for the
    /// track, and sends its packets once for all clients. This session then makes no packets for the track, and gives
    /// the sequence number of `shared` in RTP-Info. Without this call a multicast track raises send_rtp, as a unicast
    /// one does. Null, or the next SETUP of the track, ends the sharing.
    /// @param shared  valid until the track is set up again or is gone
    void share_stream(const rtp::trak_t* shared) noexcept;

    /// Answers PLAY.
    /// @param time_us  time of the first frame to come, for the RTP-Info of every track but the first
    int send_play(uint64_t time_us) noexcept;

    /// Answers with a status: its reason text is that of http_error(), or of RFC 2326 for 454 and 455. 401 carries the
    /// challenge.
    int send_error(unsigned code) noexcept;

    // Client

    /// Selects or deselects a track. All tracks of a known encoding are selected at first. From inside open_client.
    /// @return 1, or 0 when there is no such track
    int select_trak(uint32_t index, bool wanted) noexcept;

    /// Half of the session's timeout, in microseconds: 30 s when the server named none.
    uint64_t keep_alive_interval() const noexcept;
    /// Sends GET_PARAMETER when the server announced it, else OPTIONS. @return 1, or 0 when nothing was sent: no
    /// session, out of memory, or closed. A refusal raises rtsp_error. Unless it is 454, the stream goes on, and the
    /// next keep-alive is the other one.
    int send_keep_alive() noexcept;

    /// Raises rtsp_frame for the unfinished frame of each track. A frame is otherwise handed over when the first data
    /// of the next one comes: this is for the last one before a stop. A picture whose last packet had no marker bit is
    /// then not complete, nor is what still comes of it.
    void flush() noexcept;

    /// On rtsp_frame: the frame, with a null payload. Valid until the event returns; avc_frame_dup() keeps it. Null
    /// outside of rtsp_frame. `time` is the track's rtp->time: the wall clock at the PLAY answer, advanced by whole
    /// milliseconds. H.264 is an access unit in Annex B form. It is key when it holds an IDR slice. Other formats are
    /// always key. `complete` is 0:
    ///   - when packets were lost in it or right before it,
    ///   - for JPEG, when its header was lost,
    ///   - for H.264, when it holds no slice,
    ///   - for H.264, when it is no key picture and the one before it was left out.
    /// Nothing is allocated once the buffers have grown.
    const av::frame_t* frame() const noexcept;

    /// On rtsp_error: the method of the request that failed, or "" when none did; the status of the answer, 0 when it
    /// was not answered with one; what went wrong, a static text.
    const char* method() const noexcept;
    unsigned status() const noexcept;
    const char* failure() const noexcept;
    /// On rtsp_error: the URI that an answer with 301, 302, 303 or 307 names instead; null for none. Valid until the
    /// event returns.
    const char* moved_to() const noexcept;

    // Tunnel, server side

    /// Value of the x-sessioncookie: of the received GET or POST, or, client, of its own GET; null for none.
    const char* tunnel_cookie() const noexcept;
    /// This session, which had tunnel_post, becomes the POST end of `get`, which had tunnel_get: from inside the event
    /// or any time later. Either may be destroyed first. @return 1, or 0 when one of them is not what it has to be, or
    /// `get` has a POST end already.
    int join(Rtsp* get) noexcept;

    // Media. Taken between PLAY and PAUSE, TEARDOWN or close().

    /// Sends a frame on the first track of its format, if that is set up. Over TCP all its packets, whole and with the
    /// sender report that may be due, are added to send_buffer() before one rtsp_send; nothing is allocated once the
    /// buffer has grown. Over UDP each packet raises send_rtp, a report rtsp_rtcp.
    /// @return 1 when packets went out, else 0
    int send_frame(const av::frame_t* frame) noexcept;
    /// The same for a metadata record.
    int send_meta(const av::meta_t* meta) noexcept;
    /// The same for a frame that was cut before (inet/rtp_packets.h), for owners with many sessions.
    /// Over TCP, when nothing waits, the packets are not copied: rtsp_send shows them in lent(). What the owner has not
    /// taken when it returns is moved to send_buffer(), and a second rtsp_send tells of it.
    /// Over UDP one send_rtp shows all packets in rtp()->cut, which is `packets`. They are valid until another session
    /// sends `packets`.
    int send_packets(rtp::Packets& packets) noexcept;
    /// On rtsp_send: bytes to be sent before those in send_buffer(); empty for most events. Valid until the event
    /// returns.
    buffer_t lent() const noexcept;
    /// Tells how many of the lent bytes were sent.
    void take_lent(uint32_t count) noexcept;

    // Input

    /// Takes received bytes, in pieces of any size, and serves complete messages. Taken bytes are dropped from `data`.
    /// Bytes for which there was no memory stay in it for the next call.
    void process(buf_t* data) noexcept;
    /// Serves a request whose body, if any, stands at the front of the receive buffer.
    /// @return 1; 0 when the body is not complete yet, or an answer is owed. Then give the request again later.
    int process_header(net::http::header_s* header) noexcept;
    /// A received packet: interleaved, or an UDP datagram, whose channel is trak()->channel for the RTP port and the
    /// next one for the RTCP port. Odd channels bring reports, even ones media, unless the server chose otherwise.
    /// Client: goes to the rtp::Rtp. Whether a datagram comes from the server is for the owner to check. Server:
    /// reports count as activity(), nothing is read. The bytes are not kept.
    void process_rtp(unsigned short channel, buffer_t packet) noexcept;

    // Per method. A server answers a request, unless an answer is owed. A client takes the response to a request of its
    // own, and with null sends that request: process_setup() for the next wanted track, or, when there is none,
    // rtsp_ready and PLAY. process_get() and process_post() send the heads of the tunnel.

    void process_options(net::http::header_s* header) noexcept;
    void process_describe(net::http::header_s* header) noexcept;
    void process_setup(net::http::header_s* header) noexcept;
    void process_play(net::http::header_s* header) noexcept;
    void process_pause(net::http::header_s* header) noexcept;
    void process_get_parameter(net::http::header_s* header) noexcept;
    void process_set_parameter(net::http::header_s* header) noexcept;
    void process_teardown(net::http::header_s* header) noexcept;
    void process_get(net::http::header_s* header) noexcept;
    void process_post(net::http::header_s* header) noexcept;
    /// Server: checks the credentials of a request. Client, given a 401: sends the request again with credentials.
    /// @return server: 1 when the request may pass; 0 when not: 401 was sent. Client: 1; 0 when there are no
    /// credentials, when no challenge can be answered, or when the request had credentials already.
    int process_authorization(net::http::header_s* header) noexcept;

    // Output: appends to send_buffer(), logs and raises rtsp_send. @return as the answers.

    /// @param header  a reply, or a request without a uri
    /// @param uri     target of a request, written as it is
    int send_header(net::http::header_s* header, const char* uri) noexcept;
    int send_content(const char* data, int size) noexcept;

    // State

    int id() const noexcept;
    /// The bytes that wait to be sent: replies and whole frames. The buffer keeps its capacity.
    buf_t* send_buffer() noexcept;
    /// The packetizer: `packet` on send_rtp and rtsp_rtcp.
    const rtp::Rtp* rtp() const noexcept;
    /// The track of the event: of the packet on send_rtp and rtsp_rtcp, of the frame on rtsp_frame, being set up on
    /// rtsp_setup. Server: also that of an owed SETUP, after the event. Else null.
    const trak_t* trak() const noexcept;
    /// The tracks in the order of the SDP; null from trak_count() on.
    const trak_t* trak(uint32_t index) const noexcept;
    uint32_t trak_count() const noexcept;
    /// Transport of the last SETUP.
    protocol_t::enum_t protocol() const noexcept;
    /// URI of the last DESCRIBE, as the client wrote it, and the value of its Authorization field; null before, or
    /// when there was none. Client: the URI of open() without user and password.
    const char* uri() const noexcept;
    const char* authorization() const noexcept;
    /// Number of requests and reports received, and of reads from the GET end of a tunnel. A server that ends silent
    /// sessions watches it change.
    uint32_t activity() const noexcept;
    /// Session identifier; "" before the first SETUP and after TEARDOWN.
    const char* session() const noexcept;
    bool playing() const noexcept;
    bool closed() const noexcept;

protected:
    Rtsp() = default;
};

}  // namespace rtsp3
