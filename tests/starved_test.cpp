// Scenarios in which each allocation fails in turn, for what no fuzz target reaches. A scenario checks what is promised
// for lack of memory and releases everything it got.
#include "support/fault.h"
#include "support/frames.h"
#include "support/log_keeper.h"
#include "support/network_thread.h"
#include "support/scratch.h"
#include "support/sockets.h"

#include "avc/fcc.h"
#include "avc/frame.h"
#include "common/digest.h"
#include "core/cmd.h"
#include "core/file.h"
#include "core/list.h"
#include "core/log.h"
#include "core/module.h"
#include "core/option.h"
#include "core/owned.h"
#include "core/profile.h"
#include "core/queue.h"
#include "core/slist.h"
#include "core/text.h"
#include "core/thread.h"
#include "core/time.h"
#include "core/value.h"
#include "inet/net_tcp.h"
#include "inet/rtsp_client.h"
#include "media/recorder.h"

#include <gtest/gtest.h>
#include <string>
#include <string_view>

namespace {

using namespace std::string_literals;

struct scenario_t {
    const char* name;
    void (*run)();
    size_t allocations;  ///< of which at least so many are made to fail
};

void fill_containers() {
    int item = 0;
    buf_t buf{};
    const uint32_t length = core_buf_read(&buf, "abc", 3);
    core_buf_resize(&buf, 1000, CORE_HERE);
    EXPECT_EQ(buf.length, length);
    core_buf_free(&buf);
    buffer_t span{};
    uint32_t size = core_buffer_set(&span, "abc", 3, CORE_HERE) ? 3 : 0;
    if (buffer_resize(&span, 100, CORE_HERE)) size = 100;
    if (core_buffer_unhex(&span, "61", CORE_HERE)) size = 1;
    EXPECT_EQ(span.size, size);
    core_buffer_free(&span);
    const core::owned<list_ctx, core_list_free> list(core_list_create(CORE_HERE));
    const int added = core_list_add(list.get(), &item, CORE_HERE) + core_list_enqueue(list.get(), &item, CORE_HERE);
    EXPECT_EQ(list_count(list.get()), static_cast<uint32_t>(added));
    const core::owned<slist, slist_free> single(_slist_init(CORE_HERE));
    const int queued = _slist_enqueue(single.get(), &item, CORE_HERE);
    EXPECT_EQ(slist_pop(single.get()), queued ? &item : nullptr);
    const core::owned<queue_ctx, core_queue_close> queue(core_queue_open(3, 10, CORE_HERE));
    const core::owned<cmd_ctx, core_cmd_close> cmd(core_cmd_open(&item, CORE_HERE));
    const auto count = [](void* owner, void*) { ++*static_cast<int*>(owner); };
    const int posted = core_cmd_exec(cmd.get(), count, nullptr);
    core_cmd_process(cmd.get());
    EXPECT_EQ(item, posted);
}

void write_texts() {
    value_t** list = core_value_split("a=1;b=2;c=3", ";", "=", CORE_HERE);
    EXPECT_TRUE(!list || value_count(list) == 3) << "all or nothing";
    core_value_free(list);
    buf_t decoded;
    EXPECT_EQ(b64_decode("Zm9v", 4, &decoded, CORE_HERE), decoded.length);
    core_buf_free(&decoded);
    for (char* text : {core_strndup("a", 1, CORE_HERE), core_sprintf(CORE_HERE, "%300d", 1),
                       core_strhex("a", 1, CORE_HERE), core_str_from_time(0, "%H", CORE_HERE)})
        core_mfree(text);
    const test::scratch dir;
    const std::string path = dir / "options";
    test::write_file(path, test::bytes_of("a=1\nb=2\n"));
    const core::owned<opt_ctx, core_opt_free> opt(core_opt_create(path.c_str(), CORE_HERE));
    const int set = core_opt_set(opt.get(), "a", std::string(100, '1').c_str());
    const int saved = core_opt_save(opt.get());
    EXPECT_EQ(test::read_file(path).size(), set && saved ? 107U : 8U);
    const core::owned<file_ctx, core_fclose> file(core_fopen(path.c_str(), "wb", CORE_HERE));
    EXPECT_EQ(test::read_file(path).empty(), file != nullptr) << "a file is not emptied in vain";
}

void meet_on_threads() {
    const core::owned<event_ctx, _event_free> event(_event_create(CORE_HERE));
    const auto call = [](void* arg) { event_set(static_cast<event_ctx*>(arg)); };
    EXPECT_TRUE(!event || !core_thread_invoke(call, event.get(), CORE_HERE) || event_wait(event.get(), 60'000));
    const auto body = [](void*, thread_ctx*) {};
    thread_ctx* thread = core_thread_start(nullptr, body, nullptr, CORE_HERE);
    core_thread_stop(thread);
    const test::log_keeper lines("starved");
    const core::owned<log_ctx, core_log_free> log(core_log_create(CORE_HERE, "starved"));
    core_log_print(log.get(), "%d", 1);
    const auto answer = [](void*, profile_ctx* profile, profile_event_t, const param_t*) {
        core_profile_answer(profile, "yes");
    };
    const core::owned<profile_ctx, profile_close> answering(core_profile_open2("camera", nullptr, answer, CORE_HERE));
    const core::owned<profile_ctx, profile_close> asking(profile_open("camera"));
    EXPECT_EQ(core_profile_put(asking.get(), nullptr), asking && answering ? 1U : 0U);
    core_mfree(profile_data("camera", CORE_HERE));
    core_mfree(profile_request(asking.get(), nullptr, CORE_HERE));
    EXPECT_EQ(core_dll_open("no such module", nullptr, CORE_HERE), nullptr);
}

/// A frame made, shared and copied, each whole or not at all.
void make_frames() {
    constexpr uint8_t lent[] = {'l', 'e', 'n', 't'};
    av::frame_t* made = avc_frame_create(av::fcc_pcmu, 1, lent, 4, CORE_HERE);
    av::frame_t* shared = avc_frame_dup(made, CORE_HERE);
    const av::frame_t borrowed = test::borrowed(av::fcc_pcmu, lent);
    av::frame_t* copied = avc_frame_dup(&borrowed, CORE_HERE);
    for (av::frame_t** frame : {&made, &shared, &copied})
        avc_frame_need(*frame);
    av::meta_t* meta = avc_meta_create(av::fcc_meta, 1, "{}", 2, CORE_HERE);
    avc_meta_need(meta);
}

void open_sockets() {
    const test::tcp_socket socket;
    const test::socket_pair pair;
    int fds[2] = {-1, -1};
    socket_rtp_pair(&fds[0], &fds[1]);
    const test::tcp_socket rtp(fds[0]), rtcp(fds[1]);
    core_mfree(net_hostip(CORE_HERE));
}

void accept_connections() {
    const unsigned short port = test::free_port();
    const test::network_thread nt;
    const test::tcp_socket client;
    net::tcp_ctx* tcp = nullptr;
    if (client >= 0 && port != 0 && net::net_tcp_create(tcp, nt, CORE_HERE) == 0) {
        const int listens = net::net_tcp_listen2(tcp, "127.0.0.1", port, nullptr, nullptr);
        net_tcp_connect(client, "127.0.0.1", port);
        EXPECT_TRUE(listens != 0 || test::await(client, test::watch::read)) << "it is closed in any case";
    }
    net::net_tcp_close(tcp);
}

void use_a_network_thread() {
    test::callback read, called;
    const test::socket_pair pair;
    if (pair.here < 0) return;
    pair.poke();
    const test::network_thread nt;
    net::socket_ctx* socket = nullptr;
    net::timer_ctx* timer = nullptr;
    net::net_nt_timer_set(nt, timer, 3600, &called, test::callback::run);
    net::command_ctx* command = net::net_nt_command_create(nt, &called, test::callback::run);
    net::net_nt_command_exec(command);
    const int queued = net::net_nt_sync_call(nt, nullptr, &called, test::callback::run);
    EXPECT_TRUE(called.reaches(command ? 1 + queued : queued));
    net::net_nt_socket_add(nt, socket, pair.here, net::nt_flag_read, &read, test::callback::run);
    EXPECT_TRUE(!socket || read.reaches(1)) << "what the loop has no memory for is not left for a whole wait";
    net::net_nt_socket_rem(nt, socket);
}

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

/// A picture is sent whole or not at all, on its own or cut once for all players.
void send_a_picture(bool shared) {
    const std::string picture = test::access_unit(30000);
    const av::frame_t frame = test::borrowed(av::fcc_h264, test::bytes_of(picture), test::fixed_clock());
    for (const uint32_t taken : {0U, 100U, UINT32_MAX}) {
        test::rtsp_owner owner;
        if (!owner.session) return;
        owner.play();
        owner.reading = false;
        owner.takes_lent = taken;
        core_buf_resize(owner.session->send_buffer(), 0, CORE_HERE);
        rtp::Packets packets(CORE_HERE);
        const bool sent = shared ? packets.cut(&frame) && owner.session->send_packets(packets) : owner.send(picture);
        const size_t stream = owner.lent.size() + owner.waiting().size();
        EXPECT_TRUE(sent ? stream > 30000 : stream <= taken);
        EXPECT_EQ(owner.session->closed(), !sent && stream > 0);  // a part of it cannot be taken back
    }
}

void play_a_stream(bool tunnel) {
    const char* const uri = "rtsp://admin:secret@10.0.0.7/live";
    const std::string answers = test::dialog(tunnel ? "rtsp_client/tunnel" : "rtsp_client/tcp-cut");
    test::rtsp_client client;
    if (!client.session) return;
    core_buf_resize(&client.received, static_cast<uint32_t>(answers.size()), CORE_HERE);
    client.session->set_tunnel(tunnel);
    if (!client.session->open(uri)) return;
    client.feed(answers);
    core_mem_set_fault(nullptr);
    client.feed("");
    EXPECT_TRUE(client.session->playing() || client.events.find("9 ") != std::string::npos) << client.events;
    client.session->open(uri);
    client.feed(answers);
    EXPECT_TRUE(client.session->playing());
}

void record_a_film() {
    const test::scratch dir;
    const std::string key =
        "\0\0\1\x67\x42\xc0\x0d\xd9\1\x41\xfb\1\x10\0\0\3\0\x10\0\0\3\3\x20\xf1\x42\xa4\x80"
        "\0\0\1\x68\xcb\x83\xcb\x20\0\0\1\x65\x88\x84"s;
    const std::string sound(160, 'x');
    media::failure_t why;
    media::recorder film;
    bool all = film.add((dir / "a.mp4").c_str(), &why) && film.add((dir / "a.wav").c_str(), &why);
    film.declare({.fcc = av::fcc_h264});
    film.declare({.fcc = av::fcc_pcmu, .rate = 8000, .channels = 1});
    for (uint64_t time = 1'000'000; all && time < 4'000'000; time += 500'000) {
        for (const auto& [fcc, bytes] : {std::pair(av::fcc_pcmu, &sound), std::pair(av::fcc_h264, &key)}) {
            av::frame_t frame{};
            frame.fcc = fcc;
            frame.time = time;
            frame.data = reinterpret_cast<const uint8_t*>(bytes->data());
            frame.size = static_cast<uint32_t>(bytes->size());
            frame.key = 1;
            all = all && film.take(frame, &why);
        }
    }
    all = all && film.finish(&why);
    EXPECT_EQ(all, std::string(why.text).empty()) << why.text;
}

constexpr scenario_t scenarios[] = {
    {"Containers", fill_containers, 13},
    {"Texts", write_texts, 17},
    {"Runtime", meet_on_threads, 15},
    {"Frame", make_frames, 7},  // the shared one takes its record alone, the others their bytes, too
    {"Recorder", record_a_film, 20},
    {"Sockets", open_sockets, 6},
    {"Listener", accept_connections, 10},
    {"NetworkThread", use_a_network_thread, 12},
    {"RtspServer", serve_a_player, 60},
    {"RtspPicture", [] { send_a_picture(false); }, 300},
    {"RtspSharedPicture", [] { send_a_picture(true); }, 300},
    {"RtspClient", [] { play_a_stream(false); }, 100},
    {"RtspClientInATunnel", [] { play_a_stream(true); }, 100},
};

class Starved : public testing::TestWithParam<scenario_t> {};

TEST_P(Starved, KeepsItsPromisesAndHoldsNothing) {
    const int sockets = test::open_sockets();
    EXPECT_GE(test::fail_each_allocation(GetParam().run), GetParam().allocations);
    EXPECT_EQ(test::open_sockets(), sockets);
}

INSTANTIATE_TEST_SUITE_P(, Starved, testing::ValuesIn(scenarios), [](const auto& tested) { return tested.param.name; });

}  // namespace
