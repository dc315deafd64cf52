#include "inet/net_http_auth.h"

#include "support/exact.h"
#include "support/fault.h"

#include "common/digest.h"
#include "core/memory.h"
#include "core/owned.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace {

// The example of RFC 2617, 3.5; its response is the RFC's, the one without qop was computed apart.
constexpr const char* user = "Mufasa";
constexpr const char* password = "Circle Of Life";
constexpr const char* realm = "testrealm@host.com";
constexpr const char* nonce = "dcd98b7102dd2f0e8b11d0f600bfb0c093";
constexpr const char* target = "/dir/index.html";
const std::string challenge = std::string("Digest realm=\"") + realm + "\", nonce=\"" + nonce + "\"";
const std::string identity = std::string("username=\"Mufasa\", realm=\"") + realm + "\", nonce=\"" + nonce + "\", ";
const std::string plain_response = "670fd8c2df070c60b045671b8b24ff02";
const std::string qop_response = "6629fae49393a05397450978507c4ef1";
const std::string plain_answer =
    "Digest " + identity + "uri=\"/dir/index.html\", response=\"" + plain_response + "\", algorithm=MD5";

std::string text(const char* value) { return value ? value : "-"; }

std::string answer(const std::string& to) {
    const test::exact_text exact(to);
    const core::owned_text value(net_http_authenticate(user, password, "GET", target, exact.get(), CORE_HERE));
    return text(value.get());
}

/// The value of a parameter, "-" without it.
std::string parameter(const std::string& value, const std::string& name) {
    const size_t at = value.find(" " + name + "=");
    if (at == std::string::npos) return "-";
    const size_t begin = at + name.size() + 2;
    return value.substr(begin, value.find(',', begin) - begin);
}

bool passes(const std::string& value, const char* method = "GET", const char* of = target) {
    const test::exact_text exact(value);
    return net_http_authenticate_check(exact.get(), method, of, user, password, realm, nonce) == 1;
}

struct header_deleter {
    void operator()(net::http::header_s* header) const { http_header_free(header); }
};
using owned_header = std::unique_ptr<net::http::header_s, header_deleter>;

}  // namespace

TEST(Authenticate, ChoosesTheSchemeByWhatTheChallengeContains) {
    EXPECT_EQ(answer("Basic realm=\"x\""), "Basic TXVmYXNhOkNpcmNsZSBPZiBMaWZl");
    EXPECT_EQ(answer(challenge + ", Basic"), "Basic TXVmYXNhOkNpcmNsZSBPZiBMaWZl");
    EXPECT_EQ(answer(challenge), plain_answer);
    EXPECT_EQ(answer("NTLM"), "-");
    EXPECT_EQ(answer(""), "-");
    EXPECT_EQ(answer("basic"), "-");
    const core::owned_text nobody(net_http_authenticate(nullptr, nullptr, "GET", "/", nullptr, CORE_HERE));
    EXPECT_STREQ(nobody.get(), "Basic Og==");
}

TEST(Authenticate, ReadsTheChallengeInItsSimpleWay) {
    const std::string parts = std::string("realm=\"") + realm + "\",,  ,nonce=\"" + nonce + "\"";
    const std::pair<std::string, bool> cases[] = {
        {"Digest " + parts, true},
        {"DigestX" + parts, false},  // the word has six characters
        {"Digest stale=FALSE," + parts + ",algorithm=MD5", true},
        {"Digest realm=" + std::string(realm) + ",nonce=" + nonce, true},
        {"Digest re=" + std::string(realm) + ",n=" + nonce, true},  // the beginning of a name is enough
        {"Digest realm=\"" + std::string(realm) + "x,nonce=\"" + nonce + "'", true},
        {"Digest realm=\"" + std::string(realm) + "\"", false},
        {"Digest nonce=\"" + std::string(nonce) + "\"", false},
        {"Digest realm,nonce", false},
    };
    for (const auto& [to, answered] : cases)
        EXPECT_EQ(answer(to), answered ? plain_answer : "-") << to;
    EXPECT_NE(answer("Digest realm=\",nonce=\""), "-");
    for (size_t size = 0; size < challenge.size(); ++size)
        answer(challenge.substr(0, size));
}

TEST(Authenticate, AnswersQop) {
    const std::string with_opaque = answer(challenge + ", qop=\"auth\", opaque=\"5ccc\"");
    const std::string cnonce = parameter(with_opaque, "cnonce");
    ASSERT_EQ(cnonce.size(), 18U);
    EXPECT_EQ(parameter(with_opaque, "opaque"), "\"5ccc\"");
    EXPECT_EQ(parameter(with_opaque, "qop"), "auth");
    EXPECT_TRUE(with_opaque.ends_with(", qop=auth, nc=00000001"));
    EXPECT_TRUE(passes(with_opaque));
    const std::string again = answer(challenge + ",qop=auth");
    EXPECT_NE(parameter(again, "cnonce"), cnonce);
    EXPECT_EQ(parameter(again, "opaque"), "\"\"");
    EXPECT_TRUE(passes(again));
}

TEST(Authenticate, GoesIntoTheHeader) {
    struct {
        std::string challenge;
        const char* name;
        std::string value;
    } const cases[] = {
        {challenge + ", qop=\"auth\"", "Proxy-Authorization", plain_answer},
        {"Basic", "Authorization", "Basic TXVmYXNhOkNpcmNsZSBPZiBMaWZl"},
        {"Bearer", nullptr, ""},
        {"Digest", nullptr, ""},
    };
    for (const auto& each : cases) {
        const owned_header header(http_header_request("GET", target, "HTTP/1.1"));
        EXPECT_EQ(http_header_authenticate(header.get(), user, password, "GET", target, each.challenge.c_str()),
                  each.name != nullptr);
        ASSERT_EQ(value_count(header->fields), each.name ? 1U : 0U);
        if (each.name) {
            EXPECT_EQ(text(http_header_get_value(header.get(), each.name)), each.value);
        }
    }
    const owned_header header(http_header_request("GET", target, "HTTP/1.1"));
    EXPECT_EQ(http_header_authenticate(header.get(), nullptr, nullptr, "GET", target, nullptr), 1);
    EXPECT_EQ(http_header_authenticate_base(header.get(), "a", "b"), 1);
    EXPECT_STREQ(header->fields[0]->value, "Basic Og==");
    EXPECT_STREQ(header->fields[1]->value, "Basic YTpi");
}

TEST(AuthenticateParse, GivesTheParametersOfAnAnswer) {
    authenticate_ctx* ctx = net_http_authenticate_parse(
        "Digest username=\"a\", realm=b, nonce=\"c\",uri=\"rtsp://h/x?y=1\", response=\"d\", r=e, x=y", CORE_HERE);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(text(ctx->username) + text(ctx->realm) + text(ctx->nonce) + text(ctx->uri) + text(ctx->response),
              "aecrtsp://h/x?y=1d");
    net_http_authenticate_free(ctx);
    ctx = net_http_authenticate_parse("Digest", CORE_HERE);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->username, nullptr);
    net_http_authenticate_free(ctx);
    EXPECT_EQ(net_http_authenticate_parse("Basic YTpi", CORE_HERE), nullptr);
    EXPECT_EQ(net_http_authenticate_parse(nullptr, CORE_HERE), nullptr);
    net_http_authenticate_free(nullptr);
    for (size_t size = 0; size < plain_answer.size(); ++size)
        net_http_authenticate_free(
            net_http_authenticate_parse(test::exact_text(plain_answer.substr(0, size)).get(), CORE_HERE));
}

TEST(AuthenticateCheck, LetsTheRightAnswerPass) {
    const std::string uri = "uri=\"/dir/index.html\"";
    const std::string response = "response=\"" + plain_response + "\"";
    const std::string with_qop = "cnonce=\"0a4f113b\", response=\"" + qop_response + "\"";
    const std::pair<std::string, bool> cases[] = {
        {plain_answer, true},
        {"digest\x20 " + identity + uri + "," + response + ", opaque=\"a,b\" ,", true},
        {"Digest " + identity + uri + " , RESPONSE = " + plain_response + ", algorithm=\"md5\"", true},
        {"Digest " + identity + uri + ",qop=auth, nc=00000001, " + with_qop, true},
        {"Digest " + identity + uri + ",qop=\"auth\", nc=\"00000001\", " + with_qop, true},
        {"Digest " + identity + uri + ",qop=auth, nc=00000002, " + with_qop, false},
        {"Digest " + identity + uri + ",qop=auth-int, nc=00000001, " + with_qop, false},
        {"Digest " + identity + uri + ",qop=auth, " + with_qop, false},
        {"Digest " + identity + uri + ", " + with_qop, false},
        {"Digest " + identity + uri + "," + response + ", algorithm=MD5-sess", false},
        {"Digest " + identity + uri + "," + response + "," + response, false},
        {"Digest " + identity + uri + "," + response + " x=y", false},
        {"Digest " + identity + uri + "," + response + ", x", false},
        {"Digest " + identity + uri + "," + response + ", x=", false},
        {"Digest " + identity + uri + "," + response + ", x=\"\\", false},
        {"Digest " + identity + uri + "," + response + ", x=\"\x01\"", false},
        {"Digest " + identity + uri + ", response=\"\"", false},
        {"Digest " + identity + uri + ", response=\"" + plain_response + "0\"", false},
        {"Digest " + identity + uri, false},
        {"Digest " + identity + response, false},
        {"Digest" + identity + uri + "," + response, false},
        {"Basic TXVmYXNhOkNpcmNsZSBPZiBMaWZl", false},
        {"", false},
        {plain_answer + ", x=\"" + std::string(4096, 'x') + "\"", false},
    };
    for (const auto& [value, right] : cases)
        EXPECT_EQ(passes(value), right) << value;
    for (size_t size = 0; size < plain_answer.size() - std::string(", algorithm=MD5").size(); ++size)
        EXPECT_FALSE(passes(plain_answer.substr(0, size))) << size;
}

TEST(AuthenticateCheck, WantsEveryPartToBeTheOneIssued) {
    // Each changes one byte of a right answer.
    for (const std::string part : {"Mufasa", "testrealm", "dcd98b", "/dir", "670fd8"}) {
        std::string changed = plain_answer;
        changed[changed.find(part) + 1] ^= 1;
        EXPECT_FALSE(passes(changed)) << changed;
    }
    EXPECT_FALSE(passes(plain_answer, "PUT"));
    EXPECT_FALSE(passes(plain_answer, "GET", "/dir/index"));
    const char* const right[] = {plain_answer.c_str(), "GET", target, user, password, realm, nonce};
    for (size_t i = 0; i < std::size(right); ++i) {
        const char* given[std::size(right)];
        std::ranges::copy(right, given);
        given[i] = nullptr;
        EXPECT_EQ(net_http_authenticate_check(given[0], given[1], given[2], given[3], given[4], given[5], given[6]), 0);
        if (i < 3) continue;
        given[i] = "other";
        EXPECT_EQ(net_http_authenticate_check(given[0], given[1], given[2], given[3], given[4], given[5], given[6]), 0);
    }
}

TEST(AuthenticateCheck, TakesEscapesAndBothFormsOfATarget) {
    const std::string begin = R"(Digest username="us\"er,1", realm="inet, \"x\"", nonce="n1", )";
    const std::string absolute = begin + R"(uri="rtsp://h:8554/live", response="c729be80625b7b03aa78a0943b321c12")";
    const std::string path = begin + R"(uri="/live", response="5bed71e6b5d7b33a5fa814c2c9b70632")";
    struct {
        const std::string& value;
        const char* target;
        bool right;
    } const cases[] = {
        {absolute, "rtsp://h:8554/live", true},
        {absolute, "/live", true},
        {absolute, "rtsp://i/live", false},
        {absolute, "/live/", false},
        {path, "/live", true},
        {path, "rtsp://any/live", true},
        {path, "rtsp://any", false},
        {path, "*", false},
    };
    for (const auto& each : cases)
        EXPECT_EQ(net_http_authenticate_check(each.value.c_str(), "DESCRIBE", each.target, "us\"er,1", "p:w",
                                              "inet, \"x\"", "n1"),
                  each.right)
            << each.value << " for " << each.target;
}

TEST(AuthenticateCheck, KnowsBasic) {
    const std::pair<const char*, bool> cases[] = {
        {"Basic YTpi", true}, {"bASIC   YTpi", true}, {"Basic YTpj", false}, {"Basic YTp", false}, {"Basic", false},
        {"BasicYTpi", false}, {"Digest YTpi", false}, {"Basic ", false},     {nullptr, false},
    };
    for (const auto& [value, right] : cases)
        EXPECT_EQ(net_http_authenticate_check_base(value, "a", "b"), right) << text(value);
    EXPECT_EQ(net_http_authenticate_check_base("Basic Og==", nullptr, nullptr), 0);
}

TEST(Authenticate, SurvivesEveryFailedAllocation) {
    const std::string with_qop = challenge + ", qop=auth";
    const size_t failed = test::fail_each_allocation([&] {
        for (const std::string& to : {challenge, with_qop, std::string("Basic")}) {
            core_mfree(net_http_authenticate(user, password, "GET", target, to.c_str(), CORE_HERE));
            const owned_header header(http_header_request("GET", target, "HTTP/1.1"));
            const int added = http_header_authenticate(header.get(), user, password, "GET", target, to.c_str());
            EXPECT_EQ(value_count(header ? header->fields : nullptr), static_cast<uint32_t>(added));
        }
        net_http_authenticate_free(net_http_authenticate_parse(plain_answer.c_str(), CORE_HERE));
        passes(plain_answer);
        EXPECT_FALSE(passes(plain_answer, "PUT"));
        net_http_authenticate_check_base("Basic YTpi", "a", "b");
    });
    EXPECT_GT(failed, 30U);
}
