// Fetches five seconds of a camera.
//   watcher rtsp://user:password@camera/live
#include "media/watcher.h"

#include "avc/fcc.h"

#include <cstdio>

// On the network thread: take the frame, or share it with avc_frame_dup(), and return. 0 is enough.
int on_frame(void*, const media::watched_t& got) {
    char format[5];
    std::printf("%s %u bytes%s at %.3f s\n", fcc_str(got.frame.fcc, format), got.frame.size,
                got.frame.key ? ", a key," : "", static_cast<double>(got.media_time) * 1e-6);
    return got.media_time < 5'000'000;
}

int main(int argc, char** argv) {
    media::watcher watcher(argc > 1 ? argv[1] : "", {.transport = media::transport_t::udp, .reconnect = 3});
    watcher.on_frame(on_frame, nullptr);  // or into(stream): a station then serves it on
    media::failure_t error;
    if (!watcher.start(&error)) {
        std::fprintf(stderr, "%s\n", error.text);
        return 1;
    }
    while (!watcher.wait(1000)) {
    }
    std::printf("%s\n", watcher.status().text);
    return watcher.status().outcome == media::outcome_t::ok ? 0 : 1;
}
