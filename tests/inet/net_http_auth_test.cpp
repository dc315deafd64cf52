#include "inet/net_http_auth.h"

#include "core/owned.h"

#include <gtest/gtest.h>

namespace {

// The example of RFC 2617, 3.5; its response is the RFC's, the one without qop was computed apart.
constexpr const char* user = "Mufasa";
constexpr const char* password = "Circle Of Life";
constexpr const char* target = "/dir/index.html";
const std::string realm = "testrealm@host.com";
const std::string nonce = "dcd98b7102dd2f0e8b11d0f600bfb0c093";
const std::string challenge = "Digest realm=\"" + realm + "\", nonce=\"" + nonce + "\"";
const std::string start = "Digest username=\"Mufasa\", realm=\"" + realm + "\", nonce=\"" + nonce + "\", ";
const std::string right = "response=\"670fd8c2df070c60b045671b8b24ff02\"";
const std::string plain_answer = start + "uri=\"/dir/index.html\", " + right + ", algorithm=MD5";

std::string answer(const std::string& to) {
    const core::owned_text value(net_http_authenticate(user, password, "GET", target, to.c_str(), CORE_HERE));
    return value ? value.get() : "-";
}

bool passes(const std::string& value) {
    return net_http_authenticate_check(value.c_str(), "GET", target, user, password, realm.c_str(), nonce.c_str()) == 1;
}

}  // namespace

TEST(Authenticate, AnswersWhatItReadsOfTheChallenge) {
    const std::string parts = "realm=\"" + realm + "\",,  ,nonce=\"" + nonce + "\"";
    const std::pair<std::string, std::string> cases[] = {
        {challenge + ", Basic", "Basic TXVmYXNhOkNpcmNsZSBPZiBMaWZl"},
        {"DigestX" + parts, "-"},  // the word has six characters
        {"Digest stale=FALSE," + parts + ",algorithm=MD5", plain_answer},
        {"Digest x=\"realm=\\\",\"," + parts, plain_answer},
        {"Digest re=" + realm + ",n=" + nonce, plain_answer},  // the beginning of a name is enough
        {"Digest realm=\"" + realm + "x,nonce=\"" + nonce + "'", plain_answer},
    };
    for (const auto& [to, answered] : cases)
        EXPECT_EQ(answer(to), answered) << to;
}

TEST(Authenticate, AnswersQop) {
    const std::string value = answer(challenge + ", qop=\"auth-int, Auth\", opaque=\"5ccc\"");
    EXPECT_TRUE(passes(value));
    EXPECT_EQ(value.find(", opaque=\"5ccc\", cnonce=\""), value.size() - 65);
    EXPECT_TRUE(value.ends_with("\", qop=auth, nc=00000001"));
    EXPECT_NE(answer(challenge + ", qop=\"auth\", opaque=\"5ccc\""), value) << "another cnonce each time";
}

TEST(Authenticate, GoesIntoTheHeader) {
    const std::pair<std::string, std::string> cases[] = {
        {challenge + ", qop=\"auth\"", "Proxy-Authorization: " + plain_answer},
        {"Basic", "Authorization: Basic TXVmYXNhOkNpcmNsZSBPZiBMaWZl"},
    };
    for (const auto& [to, field] : cases) {
        const core::owned<net::http::header_s, http_header_free> header(http_header_request("GET", target, "HTTP/1.1"));
        EXPECT_EQ(http_header_authenticate(header.get(), user, password, "GET", target, to.c_str()), 1);
        EXPECT_EQ(header->fields[0]->key + std::string(": ") + header->fields[0]->value, field);
    }
}

TEST(AuthenticateParse, GivesTheParametersOfAnAnswer) {
    authenticate_ctx* ctx = net_http_authenticate_parse(
        "Digest username=\"a\", realm=b, nonce=\"c\",uri=\"rtsp://h/x,y=1\", response=\"d\", r=e, x=y", CORE_HERE);
    EXPECT_EQ(ctx->username + std::string(ctx->realm) + ctx->nonce + ctx->uri + ctx->response, "aecrtsp://h/x,y=1d");
    net_http_authenticate_free(ctx);
}

TEST(AuthenticateCheck, LetsTheRightAnswerPassAndNoOther) {
    const std::string begin = start + "uri=\"/dir/index.html\", ";
    const std::string whole = begin + right;
    const std::string with_qop = "cnonce=\"0a4f113b\", response=\"6629fae49393a05397450978507c4ef1\"";
    const std::pair<std::string, bool> cases[] = {
        {"digest\x20" + whole.substr(6) + ", opaque=\"a,b\" ,", true},
        {begin + ", RESPONSE = 670fd8c2df070c60b045671b8b24ff02, algorithm=\"md5\"", true},
        {begin + "qop=\"auth\", nc=00000001, " + with_qop, true},
        {begin + "qop=auth-int, nc=00000001, " + with_qop, false},
        {begin + "qop=auth, " + with_qop, false},
        {whole + ", algorithm=MD5-sess", false},
        {whole + "," + right, false},
        {whole + ", x=\"\\", false},
        {whole + ", x=\"\x01\"", false},
        {whole.substr(0, whole.size() - 1) + "0\"", false},
        {start + right, false},
        {"Digest" + whole.substr(7), false},
        {whole + ", x=\"" + std::string(4096 - whole.size() - 6, 'x') + "\"", true},
        {whole + ", x=\"" + std::string(4096 - whole.size() - 5, 'x') + "\"", false},
    };
    for (const auto& [value, passing] : cases)
        EXPECT_EQ(passes(value), passing) << value;
    for (size_t size = 0; size < whole.size(); ++size)
        EXPECT_FALSE(passes(plain_answer.substr(0, size))) << size;
    for (const std::string part : {"Mufasa", "testrealm", "dcd98b", "/dir", "670fd8"}) {
        std::string changed = plain_answer;
        changed[changed.find(part) + 1] ^= 1;
        EXPECT_FALSE(passes(changed)) << changed;
    }
}

TEST(AuthenticateCheck, TakesEscapesAndBothFormsOfATarget) {
    const std::string begin = R"(Digest username="us\"er,1", realm="inet, \"x\"", nonce="n1", )";
    const std::string absolute = begin + R"(uri="rtsp://h:8554/live", response="c729be80625b7b03aa78a0943b321c12")";
    const std::string path = begin + R"(uri="/live", response="5bed71e6b5d7b33a5fa814c2c9b70632")";
    std::string passing;
    for (const std::string& value : {absolute, path})
        for (const char* of : {"rtsp://h:8554/live", "/live", "rtsp://i/live", "/live/", "rtsp://any", "*"})
            passing += std::to_string(
                net_http_authenticate_check(value.c_str(), "DESCRIBE", of, "us\"er,1", "p:w", "inet, \"x\"", "n1"));
    EXPECT_EQ(passing, "110000111000");
}

TEST(AuthenticateCheck, KnowsBasic) {
    EXPECT_EQ(net_http_authenticate_check_base("bASIC   YTpi", "a", "b"), 1);
    for (const char* bad : {"Basic YTpj", "Basic YTp", "Basic", "BasicYTpi", "Digest YTpi", ""})
        EXPECT_EQ(net_http_authenticate_check_base(bad, "a", "b"), 0) << bad;
    EXPECT_EQ(net_http_authenticate_check_base("Basic Og==", nullptr, nullptr), 0);
}
