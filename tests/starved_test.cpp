// Scenarios in which each allocation fails in turn, for what no fuzz target reaches. A scenario checks what is promised
// for lack of memory and releases everything it got.
#include "support/fault.h"

#include "core/module.h"
#include "inet/rtsp_dialog.h"
#include "inet/rtsp_viewer.h"

#include <gtest/gtest.h>

namespace {

struct scenario_t {
    const char* name;
    void (*run)();
    size_t allocations;  ///< of which at least so many are made to fail
};

// core

void open_a_missing_module() { EXPECT_EQ(core_dll_open("no such module", nullptr, CORE_HERE), nullptr); }

// common, avc

// inet: sockets, the network thread

// inet: RTP

// inet: RTSP

void serve_a_player() {
    test::rtsp_owner owner;
    if (!owner.session) return;
    const std::pair<const char*, std::vector<const char*>> requests[] = {
        {"OPTIONS *", {"Public: ", "Date: "}},
        {"DESCRIBE rtsp://h/live", {"Content-Base: ", "Content-Type: ", "Content-Length: ", "m=application"}},
        {"SETUP rtsp://h/live/video", {"Session: ", "Transport: "}},
        {"PLAY rtsp://h/live/", {"Session: ", "RTP-Info: ", "video;seq=", "Date: "}},
    };
    for (const auto& [request, fields] : requests) {
        const bool good = owner.status(request, "Transport: RTP/AVP/TCP\r\n") == 200;
        for (const char* field : fields)
            EXPECT_TRUE(!good || owner.sent.find(field) != std::string::npos) << request << ": " << owner.sent;
    }
    core_mem_set_fault(nullptr);
    owner.feed("");  // what found no memory to be read is served
    EXPECT_EQ(owner.status("DESCRIBE rtsp://h/live"), 200);
}

void send_a_picture() {
    test::rtsp_owner owner;
    if (!owner.session) return;
    owner.play();
    owner.reading = false;
    core_buf_resize(owner.session->send_buffer(), 0, CORE_HERE);
    const bool sent = owner.send(test::access_unit(20000));
    EXPECT_TRUE(sent ? owner.waiting().size() > 20000 : owner.waiting().empty());
}

void share_a_picture() {
    const std::string picture = test::access_unit(30000);
    av::frame_t frame{};
    frame.fcc = av::fcc_h264;
    frame.data = reinterpret_cast<const uint8_t*>(picture.data());
    frame.size = static_cast<uint32_t>(picture.size());
    for (const uint32_t taken : {0U, 100U, UINT32_MAX}) {
        test::rtsp_owner owner;
        if (!owner.session) return;
        owner.play();
        owner.reading = false;
        owner.takes_lent = taken;
        core_buf_resize(owner.session->send_buffer(), 0, CORE_HERE);
        rtp::Packets packets(CORE_HERE);
        const bool sent = packets.cut(&frame) && owner.session->send_packets(packets);
        const size_t stream = owner.lent.size() + owner.waiting().size();
        EXPECT_TRUE(sent ? stream > 30000 : stream <= taken);
        EXPECT_EQ(owner.session->closed(), !sent && stream > 0);  // a part of it cannot be taken back
    }
}

void play_a_stream(bool tunnel) {
    const char* const uri = "rtsp://admin:secret@10.0.0.7/live";
    const std::string answers = test::dialog(tunnel ? "rtsp_client/tunnel" : "rtsp_client/tcp-cut");
    test::rtsp_viewer viewer;
    if (!viewer.session) return;
    core_buf_resize(&viewer.received, static_cast<uint32_t>(answers.size()), CORE_HERE);
    viewer.session->set_tunnel(tunnel);
    if (!viewer.session->open(uri)) return;
    viewer.feed(answers);
    core_mem_set_fault(nullptr);
    viewer.feed("");
    EXPECT_TRUE(viewer.session->playing() || viewer.events.find("9 ") != std::string::npos) << viewer.events;
    viewer.session->open(uri);
    viewer.feed(answers);
    EXPECT_TRUE(viewer.session->playing());
}

constexpr scenario_t scenarios[] = {
    // core
    {"Module", open_a_missing_module, 1},
    // common, avc
    // inet: sockets, the network thread
    // inet: RTP
    // inet: RTSP
    {"RtspServer", serve_a_player, 60},
    {"RtspPicture", send_a_picture, 100},
    {"RtspSharedPicture", share_a_picture, 300},
    {"RtspClient", [] { play_a_stream(false); }, 100},
    {"RtspClientInATunnel", [] { play_a_stream(true); }, 100},
};

class Starved : public testing::TestWithParam<scenario_t> {};

TEST_P(Starved, KeepsItsPromisesAndHoldsNothing) {
    size_t nth = 0;
    for (bool hit = true; hit && !HasFailure();) {
        SCOPED_TRACE(testing::Message() << "allocation " << ++nth << " fails");
        const size_t held = core_mem_blocks();
        const test::failing_allocation fault(nth);
        GetParam().run();
        hit = fault.hit();
        EXPECT_EQ(core_mem_blocks(), held);
    }
    EXPECT_GT(nth, GetParam().allocations);
}

INSTANTIATE_TEST_SUITE_P(, Starved, testing::ValuesIn(scenarios), [](const auto& tested) { return tested.param.name; });

}  // namespace
