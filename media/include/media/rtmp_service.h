/// RTMP as a service of a station: every stream at rtmp://host:port/NAME (inet/rtmp_protocol.h).
///
/// A client begins with the last key picture. It is sent that picture and all later frames at four times their pace,
/// until it has reached the present. A client that does not keep up loses whole pictures up to the next key picture.
///
/// Formats served: H.264, AAC, MP3, G.711 u-law. Metadata and other formats are left out; a stream of these alone is
/// not found. A play waits up to five seconds for the formats of a stream; when none is known then, the connection is
/// closed.
///
/// The timestamps of a stream count milliseconds from one second before the first frame that the first client is sent.
/// They are the same for all clients while there are any, and go on over 2^32.
///
/// With a user, players have to prove that they know the password by "authmod=adobe" (salted MD5). ffmpeg does so for
/// rtmp://user:password@host/NAME; many players cannot.
///
/// Bounds for one client:
///     unsent        rtmp_settings_t::backlog, or one frame
///     unread        the bounds of inet::Rtmp
///     silence       ten seconds before the first play, 60 seconds between two, a pause of ten minutes
///     stall         rtmp_settings_t::stall
#pragma once

#include "media/api.h"
#include "media/service.h"
#include "media/station.h"

#include <cstdint>

namespace media {

/// The texts are copied.
struct rtmp_settings_t {
    uint16_t port = 1935;        ///< 0 lets the system choose
    bool needs_port = true;      ///< false: when the port is taken the station starts without it, and port() is 0
    const char* user = nullptr;  ///< with a password
    const char* password = nullptr;
    bool at_key = true;                  ///< clients begin with the last key picture, else with the next one
    uint32_t backlog = 2 * 1024 * 1024;  ///< bytes that may wait for a client
    unsigned stall = 10;                 ///< seconds after which a client that takes next to nothing is reset
    uint32_t first_timestamp = 0;        ///< milliseconds that are added to all timestamps
};

/// Made by rtmp_service().
class MEDIA_API rtmp_service_t : public service {
public:
    /// This service's share of station::totals(). It is counted at the same moments. Any thread.
    virtual station::totals_t totals() const noexcept = 0;
};

/// @return a service for station::add(); null when memory is out
MEDIA_API rtmp_service_t* rtmp_service(const rtmp_settings_t& settings = {}) noexcept;

}  // namespace media
