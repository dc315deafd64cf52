/// RTSP session (RFC 2326): one conversation over one byte stream, in either role. As a server it answers OPTIONS,
/// DESCRIBE, SETUP, PLAY, PAUSE, GET_PARAMETER, SET_PARAMETER and TEARDOWN and streams the tracks it announced. As a
/// client it asks for them and delivers the frames received. RTP travels interleaved with the conversation (RFC 2326,
/// 10.12), over UDP unicast or over UDP multicast, and the conversation itself may be carried by two HTTP connections.
///
/// No socket is touched. Received bytes go into process(); what is to be sent stands in send_buffer() and is announced
/// by event rtsp_send; UDP packets are announced one by one, received ones go into process_rtp(). The owner, an
/// rtsp3::IRtsp, does the input and output. In both roles:
///
///     on rtsp_event    rtsp_send:   send what stands in send_buffer() and drop what went, with core_buf_ignore()
///                      rtsp_rtcp:   send rtp()->packet to the peer's RTCP port
///                      rtsp_close:  send what is left, close the connection, destroy the session
///
/// Server:
///
///     on rtsp_event    open_server: add_trak() for each stream, then send_sdp()
///                      rtsp_setup:  open ports when trak()->protocol is rtp_udp, then send_setup(); for rtp_multicast
///                                   name the group there, or null to refuse it
///                      rtsp_play:   send_play(), then send_frame() for each frame from now on
///                      send_rtp:    send rtp()->packet, or from send_packets() all of rtp()->cut, to the player's port
///                                   trak()->client_port (its RTCP port is the next one), or to the group
///                      rtsp_stop:   the player is done; free the ports. The connection stays: players that change the
///                                   transport set up again on it
///     on a timer       end the session when activity() has not moved for as long as a silent player is kept
///
/// Client: set_protocol(), connect, open(). The session goes from OPTIONS to PLAY by itself, each step when the one
/// before was answered:
///
///     on rtsp_event    open_client: the tracks are known: select_trak() those not wanted away
///                      rtsp_setup:  trak() is set up next: for rtp_udp open an even port and its odd neighbour and
///                      name
///                                   the first with send_setup(nullptr, port); not needed for the other transports
///                      rtsp_ready:  all are set up: server_port, source, destination and channel of each track stand;
///                                   join groups. PLAY goes out when the event returns
///                      rtsp_play:   PLAY was answered
///                      rtsp_frame:  take frame(), of trak()
///                      rtsp_error:  a request failed, see failure(); the session sends nothing more by itself
///     on a timer       send_keep_alive() every keep_alive_interval() microseconds; flush() when nothing has come for
///                      a while
///
/// RTSP over HTTP: the peer opens a GET connection, which carries what the server sends, and a POST connection, which
/// carries the client's requests as Base64; both name the same x-sessioncookie.
/// Server: each connection has a session of its own, as every connection has. On event tunnel_get note the session
/// under its tunnel_cookie(). On tunnel_post look up the session of that cookie, check that it came from the same
/// address and has no POST connection yet, and join() the POST connection's session to it: what process() of the one
/// takes is then decoded and served by the other, which answers on the GET connection. Until it is joined it holds what
/// comes. Bytes that follow the GET on its own connection are dropped. Who ends one connection ends the other.
/// Client: set_tunnel(1), connect, open(). The GET stands in send_buffer() on the rtsp_send after tunnel_get, to be
/// sent on the first connection, whose bytes go into process(). On tunnel_post it was answered: open a second
/// connection to the same server; from then on send_buffer() is sent there. What the server sends on it is dropped by
/// the owner.
///
/// Everything runs on the owner's network thread. From inside an event every call is allowed but destroy() and those
/// that take input; close() there takes effect when the running call is through. An answer that the owner owes is given
/// from inside the event. A session answers only on the connection, or the pair of tunnel connections, that made it.
///
/// What a peer can make a session hold: 64 KiB + 16 KiB of input, in a room of at most twice that (a header of at most
/// 4098 bytes, a body of at most 64 KiB, an interleaved packet of at most 65535 bytes) and 64 KiB of requests, replies
/// and reports, and one more, that it does not read; 512 KiB in all, also while a description is taken. A server can
/// make a client hold besides, for each of at most max_traks tracks: 64 KiB of parameter sets, set_frame_limit() bytes
/// of frame, and what the rtp::Rtp states. Whoever goes beyond, breaks the framing, or sends more than 100 headers that
/// are none or answers to no question (between two that answer one), is logged once and gets rtsp_close; a frame above
/// the limit is left out. Frames that a peer does not read are bounded by set_send_limit(). Every allocation may fail:
/// the message or the picture at hand is then left out whole; a client request that could not be sent gives rtsp_error.
#pragma once

#include "avc/frame.h"
#include "core/api.h"
#include "core/buf.h"
#include "core/log.h"
#include "core/owned.h"
#include "inet/net_http_header.h"
#include "inet/rtp_packets.h"
#include "inet/rtp_protocol.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace net::sdp {
struct trak_t;
}

namespace rtsp3 {

class request;
struct transport_choice;

/// How the packets of a track travel.
struct protocol_t {
    enum enum_t : int {
        rtp_tcp = 0,        ///< inside the RTSP stream, behind '$'
        rtp_udp = 1,        ///< UDP unicast
        rtp_multicast = 2,  ///< UDP multicast
    };
};

/// What the handler is called for. The numbers are fixed, as are the texts of Enum::event_name(), most of which are
/// those of the next number; the names here say what is meant.
struct event_t {
    enum enum_t : int {
        open_client = 0,   ///< client: DESCRIBE was answered, the tracks are known
        open_server = 1,   ///< server, DESCRIBE of uri(): earlier tracks are gone, set up or not; announce tracks and
                           ///< answer with send_sdp() or send_error()
        rtsp_close = 2,    ///< the peer broke a bound: the conversation is over, close the connection
        rtsp_setup = 3,    ///< server, SETUP of trak(): answer with send_setup() or send_error(). Client, before SETUP
                           ///< of trak(): send_setup() gives its port
        rtsp_key = 4,      ///< server: follows tunnel_post
        rtsp_ready = 5,    ///< client: every wanted track is set up or failed; PLAY goes out on return
        rtsp_play = 6,     ///< server, PLAY: answer with send_play(); frames are taken from now on. Client: PLAY was
                           ///< answered; frames may already have come
        rtsp_pause = 7,    ///< PAUSE was answered; no frame is taken, or comes, until the next PLAY
        rtsp_stop = 8,     ///< TEARDOWN was answered; no track is set up any more, all stay announced
        rtsp_error = 9,    ///< client: a request failed: method(), status() and failure() tell which and why
        rtsp_send = 10,    ///< bytes were added to send_buffer(): a message, or all packets of a frame
        send_rtp = 11,     ///< server, trak() is set up over UDP: an RTP packet of it is ready in rtp()->packet; on
                           ///< send_packets() all packets of the frame, in rtp()->cut
        rtsp_frame = 12,   ///< client: frame() of trak() is complete
        rtsp_rtcp = 13,    ///< an RTCP packet of trak(), set up over UDP, is ready in rtp()->packet
        tunnel_get = 14,   ///< server: the GET of an HTTP tunnel was answered. Client: it follows, as rtsp_send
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

/// A stream that the session announces or, as a client, was told of. Owned by the session. Server: made by
/// Rtsp::add_trak(), valid until the next DESCRIBE (before its event), clear_traks() or close(). Client: valid from
/// open_client until open(), clear_traks() or close().
struct trak_t {
    uint32_t fcc;                 ///< server: "H264", "META", "JPEG", "PCMU" or "UNIV" (avc/fcc.h). Client: "H264",
                                  ///< "JPEG", "PCMU", "PCMA", "G726", "mp4a", "META" or "MP4A" (LATM, never delivered);
                                  ///< 0 for another encoding
    core::owned_text name;        ///< the owner's text for the track; null for none. Client: its media word
    const char* media;            ///< media word of the SDP; server: and value of its control attribute: "video", ...
    protocol_t::enum_t protocol;  ///< of the last SETUP
    uint8_t set_up;               ///< 1 when a SETUP of it was answered
    uint8_t channel;              ///< TCP: channel of the RTP packets; the next one is that of RTCP
    uint16_t client_port;         ///< UDP: the player's port for RTP; the next one is that for RTCP
    uint16_t server_port;         ///< UDP: the server's port for RTP, as send_setup() was told or the server answered;
                                  ///< multicast: the port of the group. 0 when the server did not tell
    rtp::trak_t* rtp;             ///< its packetizer's side, with the clock rate and the counters. Client: null when
                                  ///< it cannot be received
    const rtp::trak_t* shared;    ///< server: see Rtsp::share_stream(); else null

    // Client
    core::owned_text control;      ///< value of its control attribute; null for none
    core::owned_text uri;          ///< URI of its SETUP
    core::owned_text source;       ///< UDP: address that the server sends from, when it is not that of the connection
    core::owned_text destination;  ///< multicast: the group
    uint32_t server_ssrc;          ///< SSRC that the server announced; 0 for none
    uint32_t rate;                 ///< clock of the rtpmap in Hz: of sound, samples per second
    uint32_t channels;             ///< of sound; 0 when not told
    uint8_t wanted;                ///< 1 when it is to be set up
    buf_t config;                  ///< "mp4a": AudioSpecificConfig (ISO/IEC 14496-3, 1.6)
    buf_t parameter_sets;          ///< "H264": SPS and PPS in Annex B form, from the SDP and then from the stream

    // On rtsp_frame. A track's RTP time and its wall clock meet in sender reports (RFC 3550, 6.4.1), so ntp_time puts
    // sound and picture on one clock, that of the server.
    int64_t media_time;  ///< exact microseconds since the RTP time of RTP-Info, or since the first frame without one
    uint64_t ntp_time;   ///< the server's clock, microseconds since 1970-01-01; 0 before the first report of the track

    ~trak_t();
    struct gathered_t;
    gathered_t* gathered;  ///< the session's: the frame being put together
};

/// Where parameter sets stand in received H.264 frames.
enum class parameter_sets_t : uint8_t {
    slices,  ///< before every slice
    keys,    ///< once, before the first slice of a key picture, and of any other after they have changed: the NAL units
             ///< as an encoder sends them
};

class Rtsp;

/// Owner of a session.
class INET_API IRtsp {
public:
    virtual void on_rtsp_event(Rtsp* rtsp, event_t::enum_t event) noexcept = 0;

protected:
    ~IRtsp() = default;
};

class INET_API Rtsp : private rtp::IRtp {
public:
    /// @return null when memory is out. End it with destroy().
    static Rtsp* create(const char* file, int line) noexcept;
    /// Ends the conversation without a word and releases the session; null is ignored. Not from inside an event.
    static void destroy(Rtsp* rtsp) noexcept;

    /// `file` and `line` name what the session allocates; both outlive it.
    Rtsp(const char* file, int line) noexcept;
    virtual ~Rtsp();
    Rtsp(const Rtsp&) = delete;
    Rtsp& operator=(const Rtsp&) = delete;

    /// Ends the conversation: all tracks go, buffers are emptied, later input is dropped, later output refused.
    void close() noexcept;
    /// Drops all tracks. Without effect from inside send_rtp, rtsp_rtcp, rtsp_frame, and an rtsp_send for a report.
    void clear_traks() noexcept;

    // Configuration

    void set_handler(IRtsp* handler) noexcept { handler_ = handler; }

    /// Client: how the tracks are to travel; rtp_tcp unless set. Before open(), or before rtsp_setup of a track.
    void set_protocol(protocol_t::enum_t protocol) noexcept { protocol_ = protocol; }

    /// Client: whether the conversation goes over two HTTP connections. RTP is then interleaved. Before open().
    void set_tunnel(bool on) noexcept { tunnel_ = on ? tunnel_t::get_client : tunnel_t::none; }

    /// Client: bytes that one frame may take; 8 MiB unless set. A longer one is left out whole.
    void set_frame_limit(uint32_t bytes) noexcept { frame_limit_ = bytes; }

    /// Client: parameter_sets_t::slices unless set.
    void set_parameter_sets(parameter_sets_t where) noexcept { parameter_sets_ = where; }

    /// Starts the client role: OPTIONS, or the GET of the tunnel, goes to the send buffer. A user and password in the
    /// URI ("rtsp://user:password@host/path", percent-coded) are taken out of it: they answer a 401 that brings a
    /// Digest (MD5) or Basic challenge, once for each request, and stand in no request line. An earlier conversation of
    /// this session is forgotten.
    /// @return 1, or 0 when memory is out, the URI is null, not printable or has no host, or the session is closed
    int open(const char* uri) noexcept;

    /// The URI that is served and, with "/" behind it, the content base; DESCRIBE sets it to its own.
    /// @return 1, or 0 when memory is out; both are then as before.
    int set_uri(const char* uri) noexcept;

    /// Closes the gate: every request but OPTIONS then needs a Digest answer (RFC 2617, without qop) of this user to
    /// the realm "inet" and a nonce drawn here, for this session alone; any other gets 401 and no event. A null user
    /// opens the gate, as it stands at first.
    /// @return 1, or 0 when memory is out; nobody is then admitted.
    int set_credentials(const char* user, const char* password) noexcept;

    /// Bytes that may wait in send_buffer() for a frame to be taken; 1 MiB unless set. Above it a frame that would go
    /// over TCP is left out whole, so that no more than this and one frame wait for a reader that stalls. 0 is no
    /// frame at all.
    void set_send_limit(uint32_t bytes) noexcept { send_limit_ = bytes; }

    /// Server: announces a track, in the order of the SDP. H264, PCMU and UNIV get payload types from 96 up, META 107,
    /// JPEG 26.
    /// @param name  a text for the owner's use; may be null
    /// @return null for another format, a second META or JPEG (payload types are unique), a ninth track, or when
    ///         memory is out
    trak_t* add_trak(uint32_t fcc, const char* name, const char* file, int line) noexcept;

    // Answers of the server, each from inside its event. @return 1, or 0 when nothing was sent: out of memory, or
    // closed.

    /// Answers DESCRIBE with the tracks (RFC 4566). The texts make the session name "s1 s2 s3"; if one is null the
    /// answer is 404.
    /// @param start_us, end_us  microseconds; when both are not 0 the range is given, in whole seconds
    int send_sdp(const char* s1, const char* s2, const char* s3, uint64_t start_us, uint64_t end_us) noexcept;

    /// Answers SETUP: trak() is set up, with a random SSRC and first sequence number. As a client, from inside
    /// rtsp_setup: sends the SETUP of trak().
    /// @param destination  server, trak()->protocol is rtp_multicast: the group; null refuses it: rtsp_setup then comes
    ///                     again with the player's next alternative, or 461 is the answer. Else not used, may be null
    /// @param port         rtp_udp: our RTP port (RTCP is the next one); rtp_multicast: that of the group; else not
    /// used
    int send_setup(const char* destination, unsigned port) noexcept;

    /// Server, from inside rtsp_setup of a multicast track: its packets are those of a packetizer of the owner's, sent
    /// once for all players. This session makes none, and gives the sequence number of `shared` in RTP-Info. Without
    /// this call a multicast track raises send_rtp as a unicast one. Null, or the next SETUP of the track, ends it.
    /// @param shared  outlives the session's use of the track
    void share_stream(const rtp::trak_t* shared) noexcept;

    /// Answers PLAY.
    /// @param time_us  time of the first frame to come, for the RTP-Info of every track but the first
    int send_play(uint64_t time_us) noexcept;

    /// Answers with a status: its reason text is that of http_error(), or of RFC 2326 for 454 and 455. 401 carries the
    /// challenge.
    int send_error(unsigned code) noexcept;

    // Client

    /// Takes a track in or out; all of a known encoding are in. A second one with a payload type already taken cannot
    /// be received and stays out. From inside open_client. @return 1, or 0 when there is no such track
    int select_trak(uint32_t index, bool wanted) noexcept;

    /// Half of the session's timeout, in microseconds: 30 s when the server named none.
    uint64_t keep_alive_interval() const noexcept;
    /// Sends GET_PARAMETER when the server announced it, else OPTIONS. @return 1, or 0 when nothing was sent: no
    /// session, out of memory, or closed. A refusal raises rtsp_error; unless it is 454 the stream goes on, and the
    /// next one is OPTIONS.
    int send_keep_alive() noexcept;

    /// Raises rtsp_frame for what was gathered on each track. A frame is known to be complete when the first data of
    /// the next one comes; this is for the last one before a stop.
    void flush() noexcept;

    /// On rtsp_frame: the frame, shown where it was put together, so without a payload of its own; gone when the event
    /// returns. avc_frame_dup() keeps it. `time` is the track's rtp->time: from the wall clock of the PLAY answer on,
    /// advanced by whole milliseconds. H.264 is an access unit in Annex B form, key when it holds an IDR slice; other
    /// formats are always key. `complete` is 0 when packets were lost in it or right before it, for JPEG its
    /// header too, for H.264 when it is no key picture and the one before it was left out, or no slice is in it. Null
    /// outside of rtsp_frame. Nothing is allocated once the buffers have grown.
    const av::frame_t* frame() const noexcept { return frame_.data ? &frame_ : nullptr; }

    /// On rtsp_error: the method of the request that failed, or "" when none did; the status of the answer, 0 when it
    /// was not answered with one; what went wrong, a static text.
    const char* method() const noexcept { return method_; }
    unsigned status() const noexcept { return status_; }
    const char* failure() const noexcept { return failure_; }

    // Tunnel, server side

    /// Value of the x-sessioncookie of the GET or POST that came, or, client, that was drawn; null for none.
    const char* tunnel_cookie() const noexcept { return cookie_.get(); }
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
    /// The same for a frame that was cut before (inet/rtp_packets.h), for owners with many sessions. Over TCP, when
    /// nothing waits, the packets are not copied: rtsp_send shows them in lent(), and what the owner has not taken when
    /// it returns is moved to send_buffer(), which a second rtsp_send tells. Over UDP one send_rtp shows all packets in
    /// rtp()->cut, which is `packets`: send them before `packets` is used again.
    int send_packets(rtp::Packets& packets) noexcept;
    /// On rtsp_send: bytes to be sent before those in send_buffer(); mostly none.
    buffer_t lent() const noexcept { return lent_; }
    /// So many of them were sent.
    void take_lent(uint32_t count) noexcept;

    // Input

    /// Takes received bytes, however they were cut, and serves what is complete. They are dropped from `data`; what
    /// memory was not there for stays in it for the next call.
    void process(buf_t* data) noexcept;
    /// Serves a request whose body, if any, stands at the front of the receive buffer. @return 0 when the body is not
    /// complete yet; the request is then to be given again when more bytes are there, else 1.
    int process_header(net::http::header_s* header) noexcept;
    /// A received packet: interleaved, or an UDP datagram, whose channel is trak()->channel for the RTP port and the
    /// next one for the RTCP port. Odd channels bring reports, even ones media, unless the server chose otherwise.
    /// Client: goes to the rtp::Rtp. Whether a datagram comes from the server is for the owner to check. Server:
    /// reports count as activity(), nothing is read. The bytes are not kept.
    void process_rtp(unsigned short channel, buffer_t packet) noexcept;

    // Per method. A request is answered, a response to our request taken; null makes the client send that request:
    // process_setup() for the next wanted track, or, when there is none, rtsp_ready and PLAY. process_get() and
    // process_post() send the heads of the tunnel.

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
    /// Server: the gate. @return 1 when the request may pass; else 0, and 401 was sent. Client, given a 401: sends the
    /// request again with credentials. @return 1, or 0 when there are none, no challenge that can be answered, or the
    /// request had them.
    int process_authorization(net::http::header_s* header) noexcept;

    // Output: appends to send_buffer(), logs and raises rtsp_send. @return as the answers.

    /// @param header  a reply, or a request without a uri
    /// @param uri     target of a request, written as it is
    int send_header(net::http::header_s* header, const char* uri) noexcept;
    int send_content(const char* data, int size) noexcept;

    // State

    int id() const noexcept { return id_; }
    /// What waits to be sent: replies and whole frames. Keeps its capacity.
    buf_t* send_buffer() noexcept { return &send_; }
    /// The packetizer: `packet` on send_rtp and rtsp_rtcp.
    const rtp::Rtp* rtp() const noexcept { return &rtp_; }
    /// The track of the event: being set up on rtsp_setup, of the packet on send_rtp and rtsp_rtcp; else null.
    const trak_t* trak() const noexcept { return trak_; }
    /// The tracks in the order of the SDP; null from trak_count() on.
    const trak_t* trak(uint32_t index) const noexcept;
    uint32_t trak_count() const noexcept { return trak_count_; }
    /// Transport of the last SETUP.
    protocol_t::enum_t protocol() const noexcept { return protocol_; }
    /// URI of the last DESCRIBE, as the player wrote it, and the value of its Authorization field; null before, or
    /// when there was none. Client: the URI of open() without user and password.
    const char* uri() const noexcept { return uri_.get(); }
    const char* authorization() const noexcept { return authorization_.get(); }
    /// Requests and reports received; a server that ends silent sessions watches it change.
    uint32_t activity() const noexcept { return activity_; }
    /// Session identifier; "" before the first SETUP and after TEARDOWN.
    const char* session() const noexcept { return session_; }
    bool playing() const noexcept { return playing_; }
    bool closed() const noexcept { return closed_; }

private:
    struct method_t;
    struct asked_t;
    class running;

    enum class role_t : uint8_t { server, client };
    enum class step_t : uint8_t { none, tunnel, options, describe, setup, play, playing };
    enum class tunnel_t : uint8_t {
        none,
        get_client,   ///< we are to send GET
        post_client,  ///< GET was answered: what we send is Base64
        get_server,   ///< we answered GET
        post_server,  ///< we had POST
    };

    struct pending_t {
        uint32_t cseq;
        const asked_t* method;  ///< null for none
        trak_t* trak;
        bool repeated;  ///< with credentials, after a 401
    };

    void on_rtp_event(rtp::Rtp* rtp, rtp::event_t::enum_t event) noexcept override;

    void raise(event_t::enum_t event) noexcept;
    void fail(const char* reason) noexcept;
    void count_senseless() noexcept;
    void release() noexcept;

    void serve_waiting() noexcept;
    bool serve_next() noexcept;
    bool take_interleaved() noexcept;
    bool take_header() noexcept;
    bool serve_held() noexcept;

    void remember_cseq(const net::http::header_s* header) noexcept;
    void serve_request(net::http::header_s* header) noexcept;
    bool in_session(const net::http::header_s* header) const noexcept;
    trak_t* find_trak(const char* uri) noexcept;
    bool is_set_up() const noexcept;
    uint8_t default_channel(const trak_t* trak) const noexcept;
    void draw_stream(trak_t* trak) noexcept;
    core::owned_text rtp_info(uint64_t time_us) const noexcept;

    bool is_admitted(const net::http::header_s* header) const noexcept;
    core::owned_text describe(const char* name, uint64_t start_us, uint64_t end_us) const noexcept;

    int send_ok() noexcept;
    bool append_header(net::http::header_s* header, const char* uri) noexcept;
    int announce_reply(uint32_t start) noexcept;
    bool is_unread() noexcept;
    void log_sent(std::string_view text) noexcept;

    bool start_picture(uint32_t fcc) noexcept;
    int finish_picture() noexcept;
    void make_packet_room() noexcept;
    void add_cut() noexcept;
    bool keep_lent(uint32_t whole) noexcept;

    void offer_setup(trak_t* trak, const transport_choice& choice) noexcept;

    // Client. take_x() asks for null, else takes the answer with status 200.
    int ask(const asked_t& method, const char* uri, trak_t* trak, const char* name, const char* value) noexcept;
    int ask_options(trak_t* none) noexcept;
    int ask_describe(trak_t* none) noexcept;
    int ask_setup(trak_t* trak) noexcept;
    int ask_setup_from(trak_t* trak, unsigned port) noexcept;
    int ask_play(trak_t* none) noexcept;
    int ask_pause(trak_t* none) noexcept;
    int ask_get_parameter(trak_t* none) noexcept;
    int ask_set_parameter(trak_t* none) noexcept;
    int ask_teardown(trak_t* none) noexcept;
    int ask_get(trak_t* none) noexcept;
    void take_options(net::http::header_s* header) noexcept;
    void take_describe(net::http::header_s* header) noexcept;
    void take_setup(net::http::header_s* header) noexcept;
    void take_play(net::http::header_s* header) noexcept;
    void take_pause(net::http::header_s* header) noexcept;
    void take_teardown(net::http::header_s* header) noexcept;
    void take_get(net::http::header_s* header) noexcept;
    void forget_conversation() noexcept;
    bool may_ask() noexcept;
    void add_credentials(request& request, const char* method, const char* uri) const noexcept;
    int send_pending(const asked_t& method, request& request, const char* uri, trak_t* trak) noexcept;
    void serve_response(net::http::header_s* header) noexcept;
    bool take_pending(const net::http::header_s* header, pending_t* out) noexcept;
    int repeat_with_credentials(const net::http::header_s* header) noexcept;
    void failed(const char* method, unsigned status, const char* why) noexcept;
    bool take_uri(const char* uri) noexcept;
    void set_up_next() noexcept;
    void set_up_done() noexcept;
    bool take_session(const net::http::header_s* header) noexcept;
    bool take_transport(trak_t* trak, const char* value) noexcept;

    // Client: what the server describes
    bool take_content_base(const net::http::header_s* header) noexcept;
    const char* aggregate_uri() const noexcept;
    bool take_description(const char* text) noexcept;
    bool add_described(const net::sdp::trak_t& media) noexcept;
    core::owned_text control_uri(const char* control) const noexcept;
    void take_rtp_info(const char* value) noexcept;
    trak_t* trak_of_url(std::string_view url, bool exact, const bool* taken) noexcept;

    // Client: receiving
    trak_t* trak_of_channel(unsigned channel) noexcept;
    void take_report(trak_t* trak, buffer_t packet) noexcept;
    void take_data(rtp::trak_t* from) noexcept;
    void start_frame(trak_t& trak) noexcept;
    void note_loss(trak_t& trak, bool another, std::span<const uint8_t> data) noexcept;
    void resume_numbering(rtp::trak_t& rtp) noexcept;
    void add_h264(trak_t& trak, std::span<const uint8_t> nal) noexcept;
    void add_nal(trak_t& trak, std::span<const uint8_t> nal) noexcept;
    void keep_parameter_set(trak_t& trak, std::span<const uint8_t> nal, bool restart) noexcept;
    void add(trak_t& trak, std::span<const uint8_t> bytes) noexcept;
    void deliver(trak_t& trak) noexcept;
    void send_report() noexcept;
    void raise_receiving(event_t::enum_t event) noexcept;

    // Tunnel
    void take(buf_t* data) noexcept;
    bool has_no_body(const net::http::header_s* header) const noexcept;
    bool decode_tunnel() noexcept;
    bool encode_tunnel(uint32_t start) noexcept;
    void leave_tunnel() noexcept;
    bool take_cookie(net::http::header_s* header) noexcept;

    int32_t id_;
    const char* file_;
    int line_;
    log_ctx* log_;
    IRtsp* handler_ = nullptr;
    rtp::Rtp rtp_;

    buf_t receive_;
    uint32_t used_ = 0;  // bytes of receive_ that were served
    net::http::header_s* held_ = nullptr;
    buffer_t body_;  // of the message being served, in receive_
    char cseq_[24] = {};

    buf_t send_;
    uint32_t send_limit_ = 1024 * 1024;
    uint32_t replies_ = 0;  // bytes of replies added since send_ was empty or a picture was taken

    trak_t* traks_[max_traks] = {};
    uint32_t trak_count_ = 0;
    uint8_t next_pt_;
    trak_t* trak_ = nullptr;
    protocol_t::enum_t protocol_ = protocol_t::rtp_tcp;
    core::owned_text uri_;
    core::owned_text content_base_;
    core::owned_text authorization_;
    char session_[128] = {};

    bool gate_ = false;
    core::owned_text user_;
    core::owned_text password_;
    core::owned_text nonce_;

    bool playing_ = false;
    bool answered_ = false;  // the event at hand got the answer it asks for
    bool closed_ = false;
    bool release_ = false;  // close() waits for the running call
    uint32_t running_ = 0;

    bool packing_ = false;
    bool spilled_ = false;  // memory ran out within the picture
    uint32_t packed_ = 0;
    uint32_t picture_start_ = 0;
    trak_t* sending_ = nullptr;
    trak_t* outer_trak_ = nullptr;
    bool lends_ = false;  // the picture's packets were cut before and are shown where they stand
    buffer_t lent_;

    role_t role_ = role_t::server;
    step_t step_ = step_t::none;
    tunnel_t tunnel_ = tunnel_t::none;
    bool refused_ = false;  // the owner refused the transport at hand
    uint32_t activity_ = 0;
    uint32_t senseless_ = 0;  // headers that are none and answers to no question

    uint32_t next_cseq_ = 0;
    uint32_t named_cseq_ = 0;      // of the last response that named its request right
    bool names_requests_ = false;  // the server has named two
    pending_t pending_[8] = {};
    pending_t response_to_ = {};  // the request whose response is being served
    bool repeating_ = false;
    const char* method_ = "";
    unsigned status_ = 0;
    const char* failure_ = "";
    core::owned_text challenge_;
    core::owned_text base_;  // content base that the server named
    bool has_get_parameter_ = false;
    uint32_t timeout_ = 0;  // seconds, 0 for none given

    av::frame_t frame_ = {};
    bool gathering_ = false;
    uint64_t play_time_ = 0;
    uint32_t frame_limit_ = 8U << 20;
    parameter_sets_t parameter_sets_ = parameter_sets_t::slices;

    core::owned_text cookie_;
    buf_t decoded_;
    Rtsp* post_ = nullptr;  // of a tunnel: the session that takes the POST connection's bytes,
    Rtsp* get_ = nullptr;   // and the one that serves them
};

}  // namespace rtsp3
