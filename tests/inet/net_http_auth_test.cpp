#include "inet/net_http_auth.h"

#include "support/exact.h"

#include "core/memory.h"
#include "core/owned.h"

#include <gtest/gtest.h>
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

bool passes(const std::string& value, const char* of = target) {
    const test::exact_text exact(value);
    return net_http_authenticate_check(exact.get(), "GET", of, user, password, realm, nonce) == 1;
}

}  // namespace

TEST(Authenticate, AnswersWhatItReadsOfTheChallenge) {
    const std::string parts = std::string("realm=\"") + realm + "\",,  ,nonce=\"" + nonce + "\"";
    const std::string basic = "Basic TXVmYXNhOkNpcmNsZSBPZiBMaWZl";
    const std::pair<std::string, std::string> cases[] = {
        {"Basic realm=\"x\"", basic},
        {challenge + ", Basic", basic},
        {challenge, plain_answer},
        {"NTLM", "-"},
        {"", "-"},
        {"Digest " + parts, plain_answer},
        {"DigestX" + parts, "-"},  // the word has six characters
        {"Digest stale=FALSE," + parts + ",algorithm=MD5", plain_answer},
        {"Digest realm=" + std::string(realm) + ",nonce=" + nonce, plain_answer},
        {"Digest re=" + std::string(realm) + ",n=" + nonce, plain_answer},  // the beginning of a name is enough
        {"Digest realm=\"" + std::string(realm) + "x,nonce=\"" + nonce + "'", plain_answer},
        {"Digest realm=\"" + std::string(realm) + "\"", "-"},
        {"Digest nonce=\"" + std::string(nonce) + "\"", "-"},
    };
    for (const auto& [to, answered] : cases)
        EXPECT_EQ(answer(to), answered) << to;
    EXPECT_NE(answer("Digest realm=\",nonce=\""), "-");
    const core::owned_text nobody(net_http_authenticate(nullptr, nullptr, "GET", "/", nullptr, CORE_HERE));
    EXPECT_STREQ(nobody.get(), "Basic Og==");
}

TEST(Authenticate, AnswersQop) {
    const std::string with_opaque = answer(challenge + ", qop=\"auth\", opaque=\"5ccc\"");
    const std::string again = answer(challenge + ",qop=auth");
    EXPECT_NE(with_opaque.find(", opaque=\"5ccc\", cnonce=\""), std::string::npos);
    EXPECT_NE(again.find(", opaque=\"\", cnonce=\""), std::string::npos);
    for (const std::string& value : {with_opaque, again}) {
        EXPECT_TRUE(value.ends_with("\", qop=auth, nc=00000001"));
        EXPECT_TRUE(passes(value));
    }
    // "cnonce" and what follows it: 16 letters and digits in quotes, others each time.
    const std::string first = with_opaque.substr(with_opaque.find("cnonce="));
    EXPECT_EQ(first.find('"', 8), 8U + 16);
    EXPECT_NE(first, again.substr(again.find("cnonce=")));
}

TEST(Authenticate, GoesIntoTheHeader) {
    const std::pair<std::string, std::string> cases[] = {
        {challenge + ", qop=\"auth\"", "Proxy-Authorization: " + plain_answer + "\r\n"},
        {"Basic", "Authorization: Basic TXVmYXNhOkNpcmNsZSBPZiBMaWZl\r\n"},
        {"Bearer", ""},
        {"Digest", ""},
    };
    for (const auto& [to, field] : cases) {
        net::http::header_s* header = http_header_request("GET", target, "HTTP/1.1");
        EXPECT_EQ(http_header_authenticate(header, user, password, "GET", target, to.c_str()), !field.empty());
        const core::owned_text head(http_header_str(header, nullptr, CORE_HERE));
        EXPECT_EQ(head.get(), "GET /dir/index.html HTTP/1.1\r\n" + field + "\r\n");
        http_header_free(header);
    }
}

TEST(AuthenticateParse, GivesTheParametersOfAnAnswer) {
    authenticate_ctx* ctx = net_http_authenticate_parse(
        "Digest username=\"a\", realm=b, nonce=\"c\",uri=\"rtsp://h/x?y=1\", response=\"d\", r=e, x=y", CORE_HERE);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(text(ctx->username) + text(ctx->realm) + text(ctx->nonce) + text(ctx->uri) + text(ctx->response),
              "aecrtsp://h/x?y=1d");
    net_http_authenticate_free(ctx);
    EXPECT_EQ(net_http_authenticate_parse("Basic YTpi", CORE_HERE), nullptr);
}

TEST(AuthenticateCheck, LetsTheRightAnswerPass) {
    const std::string start = "Digest " + identity + "uri=\"/dir/index.html\"";
    const std::string whole = start + ",response=\"" + plain_response + "\"";
    const std::string with_qop = "cnonce=\"0a4f113b\", response=\"" + qop_response + "\"";
    const std::pair<std::string, bool> cases[] = {
        {plain_answer, true},
        {"digest\x20" + whole.substr(6) + ", opaque=\"a,b\" ,", true},
        {start + " , RESPONSE = " + plain_response + ", algorithm=\"md5\"", true},
        {start + ",qop=auth, nc=00000001, " + with_qop, true},
        {start + ",qop=\"auth\", nc=\"00000001\", " + with_qop, true},
        {start + ",qop=auth, nc=00000002, " + with_qop, false},
        {start + ",qop=auth-int, nc=00000001, " + with_qop, false},
        {start + ",qop=auth, " + with_qop, false},
        {start + ", " + with_qop, false},
        {whole + ", algorithm=MD5-sess", false},
        {whole + ",response=\"" + plain_response + "\"", false},
        {whole + " x=y", false},
        {whole + ", x=", false},
        {whole + ", x=\"\\", false},
        {whole + ", x=\"\x01\"", false},
        {start + ", response=\"" + plain_response + "0\"", false},
        {start, false},
        {"Digest " + identity + "response=\"" + plain_response + "\"", false},
        {"Digest" + whole.substr(7), false},
        {whole + ", x=\"" + std::string(4096 - whole.size() - 6, 'x') + "\"", true},
        {whole + ", x=\"" + std::string(4096 - whole.size() - 5, 'x') + "\"", false},
        {"", false},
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
    EXPECT_FALSE(passes(plain_answer, "/dir/index"));
    for (size_t i = 0; i < 7; ++i) {
        for (const char* wrong : {static_cast<const char*>(nullptr), "other"}) {
            const char* given[] = {plain_answer.c_str(), "GET", target, user, password, realm, nonce};
            given[i] = wrong;
            EXPECT_EQ(net_http_authenticate_check(given[0], given[1], given[2], given[3], given[4], given[5], given[6]),
                      0)
                << i;
        }
    }
}

TEST(AuthenticateCheck, TakesEscapesAndBothFormsOfATarget) {
    const std::string begin = R"(Digest username="us\"er,1", realm="inet, \"x\"", nonce="n1", )";
    const std::string absolute = begin + R"(uri="rtsp://h:8554/live", response="c729be80625b7b03aa78a0943b321c12")";
    const std::string path = begin + R"(uri="/live", response="5bed71e6b5d7b33a5fa814c2c9b70632")";
    const struct {
        const std::string& value;
        const char* target;
        bool right;
    } cases[] = {
        {absolute, "rtsp://h:8554/live", true},
        {absolute, "/live", true},
        {absolute, "rtsp://i/live", false},
        {absolute, "/live/", false},
        {path, "/live", true},
        {path, "rtsp://any/live", true},
        {path, "rtsp://any", false},
        {path, "*", false},
    };
    for (const auto& [value, target, right] : cases)
        EXPECT_EQ(
            net_http_authenticate_check(value.c_str(), "DESCRIBE", target, "us\"er,1", "p:w", "inet, \"x\"", "n1"),
            right)
            << value << " for " << target;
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
