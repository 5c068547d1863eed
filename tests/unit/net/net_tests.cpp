#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "core/bridge/worker_pool.hpp"
#include "core/commands/net/api_base.hpp"
#include "core/commands/net/cloud_api.hpp"
#include "core/commands/net/http_client.hpp"
#include "core/commands/net/session_token.hpp"
#include "tests/unit/support/core_fixture.hpp"
#include "tests/unit/support/loopback_server.hpp"

namespace tovalnex {
namespace {

using testing::ClosedPort;
using testing::CoreTest;
using testing::Gate;
using testing::LoopbackServer;
using testing::RecordedRequest;
using testing::ScriptedAnswer;
using Names = std::vector<std::string>;

constexpr const char* kToken = "tok-SECRET-4f1e";

class NetTest : public CoreTest {
 protected:
  NetTest() {
    env_.api_base = server_.url("/api");
    hold_token(kToken);
  }

  void hold_token(std::optional<std::string> token) {
    env_.session_token = [token] { return token; };
  }

  // Paths <prefix>1 .. <prefix>count each redirect to the next; <prefix>(count + 1) answers `last`.
  void script_redirect_chain(const std::string& prefix, int count, int status, ScriptedAnswer last) {
    for (int hop = 1; hop <= count; ++hop) {
      server_.answer(prefix + std::to_string(hop),
                     {status, "", "text/plain", {{"Location", prefix + std::to_string(hop + 1)}}});
    }
    server_.answer(prefix + std::to_string(count + 1), std::move(last));
  }

  Json relay_args(const std::string& url, const Json& headers = Json::object(), const std::string& body = "{}") {
    return {{"url", url}, {"headers", headers}, {"body", body}};
  }

  LoopbackServer server_;
};

// ---- api_post_secure -------------------------------------------------------------------------

TEST_F(NetTest, CloudRequestPostsTheCompletedBodyAsCompactJsonWithOnlyContentType) {
  struct Case {
    std::optional<std::string> token;
    Json body;
    std::string posted;
  };
  const std::vector<Case> cases = {
      {kToken,
       {{"action", "delete"}, {"clientId", "c-1"}},
       R"({"action":"delete","clientId":"c-1","product_code":"TOVALNEX","session_token":"tok-SECRET-4f1e"})"},
      // The core's values replace the page's, in place; other members pass unchanged.
      {"t2",
       {{"product_code", "OTHER"}, {"session_token", "page"}, {"notes", {1, "é"}}},
       R"({"product_code":"TOVALNEX","session_token":"t2","notes":[1,"é"]})"},
      {kToken, nullptr, R"({"product_code":"TOVALNEX","session_token":"tok-SECRET-4f1e"})"},
      {std::nullopt, nullptr, R"({"product_code":"TOVALNEX"})"},
      {std::nullopt, Json::object(), R"({"product_code":"TOVALNEX"})"},
  };
  server_.answer("/api/v1/notes", {200, R"({"success":true})"});
  for (const auto& c : cases) {
    hold_token(c.token);
    EXPECT_EQ(ok("api_post_secure", {{"endpoint", "v1/notes"}, {"body", c.body}}), Json({{"success", true}}));
  }
  const auto received = server_.requests();
  ASSERT_EQ(received.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(received[i].method, "POST");
    EXPECT_EQ(received[i].target, "/api/v1/notes");
    EXPECT_EQ(received[i].body, cases[i].posted);
    EXPECT_EQ(received[i].header_names(), (Names{"content-length", "content-type", "host"}));
    EXPECT_EQ(received[i].header("Content-Type"), "application/json");
  }
}

TEST_F(NetTest, EndpointIsJoinedAsTextSoALeadingSlashDoubles) {
  struct Case {
    std::string endpoint;
    std::string target;
  };
  const std::vector<Case> cases = {
      {"v1/notes", "/api/v1/notes"},
      {"/v1/notes", "/api//v1/notes"},
      {"v1/notes?since=0", "/api/v1/notes?since=0"},
  };
  for (const auto& c : cases) {
    call("api_post_secure", {{"endpoint", c.endpoint}, {"body", nullptr}});
    EXPECT_EQ(server_.requests().back().target, c.target) << c.endpoint;
  }
}

TEST_F(NetTest, CloudReplyIsMappedByStatus) {
  struct Case {
    int status;
    std::string body;
    std::string content_type;
    std::optional<Json> answer;  // success value, or...
    std::string error;           // ...the error text
  };
  const std::vector<Case> cases = {
      {200, R"({"success":true,"pulled":[],"server_time":"2024-05-01 10:00:00"})", "application/json",
       Json::parse(R"({"success":true,"pulled":[],"server_time":"2024-05-01 10:00:00"})"), ""},
      {200, R"({"success":false,"message":"quota"})", "application/json",
       Json::parse(R"({"success":false,"message":"quota"})"), ""},
      {201, "[1,2,3]", "application/json", Json::array({1, 2, 3}), ""},
      {200, "42", "text/plain", Json(42), ""},
      {200, "OK", "text/plain", std::nullopt, "Parse error: expected value at line 1 column 1"},
      {200, "", "application/json", std::nullopt, "Parse error: EOF while parsing a value at line 1 column 0"},
      {200, "{\"a\":1,\n\"b\":}", "application/json", std::nullopt, "Parse error: expected value at line 2 column 5"},
      // Nested too deeply to be handled safely: refused before the value exists.
      {200, std::string(100000, '[') + std::string(100000, ']'), "application/json", std::nullopt,
       "Parse error: recursion limit exceeded at line 1 column 128"},
      {401, R"({"message":"Phiên đăng nhập đã hết hạn"})", "application/json", std::nullopt,
       "Phiên đăng nhập đã hết hạn"},
      {403, R"({"success":false,"message":"Sai mã sản phẩm"})", "application/json", std::nullopt, "Sai mã sản phẩm"},
      {403, R"({"message":5})", "application/json", std::nullopt, "Lỗi xác thực"},
      {403, R"({})", "application/json", std::nullopt, "Lỗi xác thực"},
      {401, R"(["message"])", "application/json", std::nullopt, "Lỗi xác thực"},
      {401, "<html><body>Unauthorized</body></html>", "text/html", std::nullopt, "Lỗi xác thực"},
      {401, "", "text/plain", std::nullopt, "Lỗi xác thực"},
      {404, "Not Found", "text/plain", std::nullopt, "Kết nối bị can thiệp (Unhandled HTTP Status: 404)"},
      {500, R"({"message":"boom"})", "application/json", std::nullopt,
       "Kết nối bị can thiệp (Unhandled HTTP Status: 500)"},
      {400, R"({"message":"bad"})", "application/json", std::nullopt,
       "Kết nối bị can thiệp (Unhandled HTTP Status: 400)"},
      // A redirect without a Location cannot be followed: it is an answer like any other.
      {302, "", "text/plain", std::nullopt, "Kết nối bị can thiệp (Unhandled HTTP Status: 302)"},
  };
  for (const auto& c : cases) {
    server_.answer("/api/v1/notes", {c.status, c.body, c.content_type});
    auto result = call("api_post_secure", {{"endpoint", "v1/notes"}, {"body", {{"action", "sync"}}}});
    if (c.answer) {
      ASSERT_TRUE(result.ok()) << c.status << " " << c.body << ": " << result.text();
      EXPECT_EQ(result.text(), c.answer->dump()) << "answered unchanged, member order included";
    } else {
      ASSERT_FALSE(result.ok()) << c.status << " " << c.body;
      EXPECT_EQ(result.text(), c.error) << c.status << " " << c.body;
      EXPECT_EQ(result.text().find(kToken), std::string::npos) << "the session token leaked into an error";
    }
  }
}

TEST_F(NetTest, ReplyBytesThatAreNotUtf8BecomeReplacementCharacters) {
  server_.answer("/api/v1/notes", {200,
                                   "{\"title\":\"a\xff"
                                   "b\xc3\"}"});
  EXPECT_EQ(ok("api_post_secure", {{"endpoint", "v1/notes"}, {"body", nullptr}}), Json({{"title",
                                                                                         "a\xEF\xBF\xBD"
                                                                                         "b\xEF\xBF\xBD"}}));
}

TEST_F(NetTest, CloudBodyMustBeAnObjectOrNull) {
  EXPECT_EQ(fails("api_post_secure", {{"endpoint", "v1/notes"}, {"body", Json::array()}}),
            "invalid args `body` for command `api_post_secure`: invalid type: sequence, expected a map");
  EXPECT_EQ(fails("api_post_secure", {{"endpoint", "v1/notes"}}),
            "invalid args `body` for command `api_post_secure`: command api_post_secure missing required key body");
  EXPECT_TRUE(server_.requests().empty());
}

// ---- upload_image ----------------------------------------------------------------------------

TEST_F(NetTest, UploadPostsTheImageUnchangedWithTheCredentials) {
  server_.answer("/api/v1/upload", {200, R"({"success":true,"url":"https://cdn.example/i/1.png"})"});
  const Json reply =
      ok("upload_image", {{"imageBase64", "data:image/png;base64,iVBORw0KGgo="}, {"filename", "paste.png"}});
  EXPECT_EQ(reply, Json::parse(R"({"success":true,"url":"https://cdn.example/i/1.png"})"));

  const RecordedRequest request = server_.only_request();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/api/v1/upload");
  EXPECT_EQ(request.body, R"({"session_token":"tok-SECRET-4f1e","product_code":"TOVALNEX",)"
                          R"("image_base64":"data:image/png;base64,iVBORw0KGgo=","filename":"paste.png"})");
  EXPECT_EQ(request.header_names(), (Names{"content-length", "content-type", "host"}));
  EXPECT_EQ(request.header("content-type"), "application/json");
}

TEST_F(NetTest, UploadAnswersTheJsonWhateverTheStatus) {
  struct Case {
    int status;
    std::string body;
    std::string content_type;
    std::optional<Json> answer;
    std::string error;
  };
  const std::vector<Case> cases = {
      {500, R"({"success":false,"message":"disk full"})", "application/json",
       Json::parse(R"({"success":false,"message":"disk full"})"), ""},
      {413, R"({"success":false})", "application/json", Json::parse(R"({"success":false})"), ""},
      {401, R"({"success":false,"message":"Lỗi"})", "application/json",
       Json::parse(R"({"success":false,"message":"Lỗi"})"), ""},
      {502, "<html><h1>502 Bad Gateway</h1></html>", "text/html", std::nullopt,
       "Parse error: error decoding response body"},
      {200, "", "application/json", std::nullopt, "Parse error: error decoding response body"},
  };
  for (const auto& c : cases) {
    server_.answer("/api/v1/upload", {c.status, c.body, c.content_type});
    auto result = call("upload_image", {{"imageBase64", "aGk="}, {"filename", "img.png"}});
    if (c.answer) {
      ASSERT_TRUE(result.ok()) << c.status << ": " << result.text();
      EXPECT_EQ(result.value(), *c.answer);
    } else {
      ASSERT_FALSE(result.ok()) << c.status;
      EXPECT_EQ(result.text(), c.error);
    }
  }
}

TEST_F(NetTest, UploadWithoutASessionSendsNothing) {
  hold_token(std::nullopt);
  EXPECT_EQ(fails("upload_image", {{"imageBase64", "aGk="}, {"filename", "paste.png"}}), kNoSessionForUpload);
  EXPECT_TRUE(server_.requests().empty());
}

// ---- ai_fetch_post ---------------------------------------------------------------------------

TEST_F(NetTest, RelaySendsThePageHeadersThenContentTypeAndTheBodyByteForByte) {
  struct Case {
    Json headers;
    Names names;
  };
  const std::vector<Case> cases = {
      {Json::object(), {"content-length", "content-type", "host"}},
      {{{"Authorization", "Bearer sk-1"}, {"HTTP-Referer", "https://tovalnex.app"}, {"X-Title", "Tovalnex"}},
       {"authorization", "content-length", "content-type", "host", "http-referer", "x-title"}},
      // Added, not substituted: both Content-Type headers go out.
      {{{"Content-Type", "text/plain"}}, {"content-length", "content-type", "content-type", "host"}},
  };
  server_.answer("/v1/chat/completions", {200, R"({"choices":[]})"});
  const std::string body =
      "{\"messages\": [ {\"role\":\"user\", \"content\":\"xin chào\"} ],\n \"x\":";  // not even JSON
  for (const auto& c : cases) {
    auto answer = ok("ai_fetch_post", relay_args(server_.url("/v1/chat/completions?key=k1"), c.headers, body));
    EXPECT_EQ(answer, Json(R"({"choices":[]})"));
    const RecordedRequest request = server_.requests().back();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/v1/chat/completions?key=k1");
    EXPECT_EQ(request.body, body);
    EXPECT_EQ(request.header_names(), c.names) << c.headers.dump();
    for (const auto& [name, value] : c.headers.items()) {
      if (name != "Content-Type") {
        EXPECT_EQ(request.header(name), value.get<std::string>()) << name;
      }
    }
  }
  EXPECT_EQ(server_.requests()[0].header("content-type"), "application/json");
}

TEST_F(NetTest, RelayAnswersTheBodyOnSuccessAndTheApiErrorFormOtherwise) {
  struct Case {
    int status;
    std::string body;
    bool ok;
    std::string text;
  };
  const std::string multi_line = "{\n  \"error\": {\n    \"message\": \"Invalid model\"\n  }\n}\n";
  const std::vector<Case> cases = {
      {200, R"({"choices":[{"message":{"content":"Chào"}}]})", true, R"({"choices":[{"message":{"content":"Chào"}}]})"},
      {200, "", true, ""},
      {204, "", true, ""},
      {200, "bad \xff\xfe end", true, "bad \xEF\xBF\xBD\xEF\xBF\xBD end"},
      {400, multi_line, false, "API Error (400): " + multi_line},
      {429, R"({"error":{"message":"Rate limit reached","type":"requests"}})", false,
       R"(API Error (429): {"error":{"message":"Rate limit reached","type":"requests"}})"},
      {401, "", false, "API Error (401): "},
      {500, "Internal Server Error", false, "API Error (500): Internal Server Error"},
  };
  for (const auto& c : cases) {
    server_.answer("/v1/chat", {c.status, c.body, "application/json"});
    auto result = call("ai_fetch_post", relay_args(server_.url("/v1/chat")));
    ASSERT_EQ(result.ok(), c.ok) << c.status << ": " << result.text();
    EXPECT_EQ(c.ok ? result.value().get<std::string>() : result.text(), c.text) << c.status;
  }
}

// ---- failures before or without an answer ----------------------------------------------------

TEST_F(NetTest, RequestsThatCannotBeBuiltFailBeforeAnythingIsSent) {
  struct Case {
    Json headers;
    std::string url;
    std::string error;
  };
  const std::vector<Case> cases = {
      {Json::object(), "api.openai.com/v1/chat/completions", "Network error: builder error"},
      {Json::object(), "not a url", "Network error: builder error"},
      {Json::object(), "http://", "Network error: builder error"},
      {Json::object(), "file:///etc/passwd", "Network error: builder error for url (file:///etc/passwd)"},
      {Json::object(), "ftp://127.0.0.1/x", "Network error: builder error for url (ftp://127.0.0.1/x)"},
      {{{"X-Title", "a\r\nX-Injected: 1"}}, "", "Network error: builder error"},
      {{{"X-Title", "line\nbreak"}}, "", "Network error: builder error"},
      {{{"Bad Name", "v"}}, "", "Network error: builder error"},
      {{{"", "v"}}, "", "Network error: builder error"},
  };
  for (const auto& c : cases) {
    const std::string url = c.url.empty() ? server_.url("/v1/chat") : c.url;
    EXPECT_EQ(fails("ai_fetch_post", relay_args(url, c.headers)), c.error) << url << " " << c.headers.dump();
  }
  env_.api_base = "no base here";
  EXPECT_EQ(fails("api_post_secure", {{"endpoint", "v1/notes"}, {"body", nullptr}}), "Network error: builder error");
  EXPECT_EQ(fails("upload_image", {{"imageBase64", "aGk="}, {"filename", "a.png"}}), "Network error: builder error");
  EXPECT_TRUE(server_.requests().empty()) << "nothing reaches the server";
}

TEST_F(NetTest, NoAnswerIsANetworkErrorNamingTheUrl) {
  const ClosedPort closed;
  const std::string base = closed.url();
  env_.api_base = base + "/api";
  EXPECT_EQ(fails("api_post_secure", {{"endpoint", "v1/notes"}, {"body", nullptr}}),
            "Network error: error sending request for url (" + base + "/api/v1/notes)");
  EXPECT_EQ(fails("upload_image", {{"imageBase64", "aGk="}, {"filename", "a.png"}}),
            "Network error: error sending request for url (" + base + "/api/v1/upload)");
  // The API key that travels in the query never reaches the error text.
  EXPECT_EQ(fails("ai_fetch_post", relay_args(base + "/v1/chat?alt=sse&key=secret-k")),
            "Network error: error sending request for url (" + base + "/v1/chat?alt=sse&key=REDACTED)");
  // An address without a path is quoted in its normalised form.
  EXPECT_EQ(fails("ai_fetch_post", relay_args(base)), "Network error: error sending request for url (" + base + "/)");
}

TEST_F(NetTest, ABodyCutShortIsABodyErrorWithEachCommandsPrefix) {
  for (int status : {200, 500}) {
    server_.answer("/api/v1/notes", ScriptedAnswer(status, R"({"success":tr)").cut_short());
    EXPECT_EQ(
        fails("api_post_secure", {{"endpoint", "v1/notes"}, {"body", nullptr}}),
        "Failed to read response body: request or response body error for url (" + server_.url("/api/v1/notes") + ")")
        << status;
  }
  server_.answer("/api/v1/upload", ScriptedAnswer(200, R"({"success":tr)").cut_short());
  EXPECT_EQ(fails("upload_image", {{"imageBase64", "aGk="}, {"filename", "a.png"}}),
            "Parse error: request or response body error for url (" + server_.url("/api/v1/upload") + ")");
  server_.answer("/v1/chat", ScriptedAnswer(200, R"({"choices":)").cut_short());
  EXPECT_EQ(fails("ai_fetch_post", relay_args(server_.url("/v1/chat"))),
            "Parse error: request or response body error for url (" + server_.url("/v1/chat") + ")");
}

// A bounded download tells an answer past its bound from one that was cut short: the caller says
// "too large" for the first only.
TEST_F(NetTest, ABoundedBodyIsKeptUpToItsBoundAndFailsPastItButNotWhenCutShort) {
  const std::string ten(10, 'x');
  server_.answer("/at", ScriptedAnswer(200, ten));
  server_.answer("/past", ScriptedAnswer(200, ten + "y"));
  server_.answer("/cut", ScriptedAnswer(200, ten).cut_short());
  const auto get = [&](const std::string& path) {
    HttpRequest request;
    request.url = server_.url(path);
    request.get = true;
    request.max_body_bytes = ten.size();
    return http_post(request);
  };
  const auto at = get("/at");
  ASSERT_TRUE(at.ok()) << at.failure().description;
  EXPECT_EQ(at->body, ten);
  for (const auto& [path, over_limit] : {std::pair{"/past", true}, std::pair{"/cut", false}}) {
    const auto failed = get(path);
    ASSERT_FALSE(failed.ok()) << path;
    EXPECT_EQ(failed.failure().stage, HttpFailure::Stage::body) << path;
    EXPECT_EQ(failed.failure().over_limit, over_limit) << path;
  }
}

// ---- redirects -------------------------------------------------------------------------------

TEST_F(NetTest, TenRedirectsAreFollowedAndTheEleventhFails) {
  script_redirect_chain("/api/ten/", 10, 307, {200, R"({"arrived":true})"});
  EXPECT_EQ(ok("api_post_secure", {{"endpoint", "ten/1"}, {"body", {{"a", 1}}}}), Json({{"arrived", true}}));
  auto received = server_.requests();
  ASSERT_EQ(received.size(), 11u);
  for (const auto& request : received) {
    EXPECT_EQ(request.method, "POST") << request.target;
    EXPECT_EQ(request.body, R"({"a":1,"product_code":"TOVALNEX","session_token":"tok-SECRET-4f1e"})");
  }

  script_redirect_chain("/api/eleven/", 11, 307, {200, R"({"arrived":true})"});
  EXPECT_EQ(fails("api_post_secure", {{"endpoint", "eleven/1"}, {"body", nullptr}}),
            "Network error: error following redirect for url (" + server_.url("/api/eleven/11") + ")");
  EXPECT_EQ(server_.requests().size(), 11u + 11u) << "the twelfth address is never asked";
}

TEST_F(NetTest, RedirectsChangeTheMethodAsBrowsersDo) {
  struct Case {
    int status;
    std::string method;
    bool keeps_body;
  };
  const std::vector<Case> cases = {
      {301, "GET", false}, {302, "GET", false}, {303, "GET", false}, {307, "POST", true}, {308, "POST", true}};
  server_.answer("/end", {200, "done", "text/plain"});
  for (const auto& c : cases) {
    server_.answer("/start", {c.status, "", "text/plain", {{"Location", "/end"}}});
    const auto before = server_.requests().size();
    EXPECT_EQ(ok("ai_fetch_post", relay_args(server_.url("/start"), {{"X-Title", "T"}}, "payload")), Json("done"));
    const auto received = server_.requests();
    ASSERT_EQ(received.size(), before + 2) << c.status;
    const RecordedRequest& last = received.back();
    EXPECT_EQ(last.target, "/end");
    EXPECT_EQ(last.method, c.method) << c.status;
    EXPECT_EQ(last.body, c.keeps_body ? "payload" : "") << c.status;
    EXPECT_EQ(last.header("content-type").has_value(), c.keeps_body) << c.status;
    EXPECT_EQ(last.header("x-title"), "T") << c.status;
  }
}

TEST_F(NetTest, RedirectsLeaveOnlyForHttpAndHttps) {
  for (const std::string target : {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://127.0.0.1/"}) {
    server_.answer("/api/v1/notes", {302, "", "text/plain", {{"Location", target}}});
    const std::string error = fails("api_post_secure", {{"endpoint", "v1/notes"}, {"body", nullptr}});
    EXPECT_EQ(error, "Network error: builder error for url (" + target + ")");
  }
}

TEST_F(NetTest, CredentialsAreNotCarriedToAnotherOrigin) {
  LoopbackServer other;
  other.answer("/elsewhere", {200, "there", "text/plain"});
  server_.answer("/same", {200, "here", "text/plain"});
  server_.answer("/to-other", {307, "", "text/plain", {{"Location", other.url("/elsewhere")}}});
  server_.answer("/to-same", {307, "", "text/plain", {{"Location", "/same"}}});
  const Json headers = {{"Authorization", "Bearer sk-secret"}, {"X-Title", "Tovalnex"}};

  EXPECT_EQ(ok("ai_fetch_post", relay_args(server_.url("/to-same"), headers)), Json("here"));
  EXPECT_EQ(server_.requests().back().header("authorization"), "Bearer sk-secret");

  EXPECT_EQ(ok("ai_fetch_post", relay_args(server_.url("/to-other"), headers)), Json("there"));
  const RecordedRequest request = other.only_request();
  EXPECT_FALSE(request.header("authorization").has_value());
  EXPECT_EQ(request.header("x-title"), "Tovalnex");
}

// ---- concurrency -----------------------------------------------------------------------------

TEST_F(NetTest, ASlowRequestDoesNotHoldBackAFastOne) {
  // The slow answer is held until every other request has been answered.
  const auto slow = std::make_shared<Gate>();
  server_.answer("/api/slow", ScriptedAnswer(200, R"({"which":"slow"})").held_by(slow));
  server_.answer("/api/fast", {200, R"({"which":"fast"})"});
  server_.answer("/v1/chat", {200, "relay"});
  server_.answer("/api/v1/upload", {200, R"({"success":true})"});

  WorkerPool pool;
  Dispatcher dispatcher(
      table_, env_, [&pool](Dispatcher::Task task) { pool.post(std::move(task)); },
      [](Dispatcher::Task task) { task(); });
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> finished;
  auto record = [&](std::string name) {
    return [&, name](const CommandResult& result) {
      EXPECT_TRUE(result.ok()) << name << ": " << result.text();
      std::lock_guard lock(mutex);
      finished.push_back(name);
      changed.notify_all();
    };
  };
  dispatcher.invoke("api_post_secure", R"({"endpoint":"slow","body":null})", record("slow"));
  dispatcher.invoke("api_post_secure", R"({"endpoint":"fast","body":null})", record("fast"));
  dispatcher.invoke("ai_fetch_post", Json(relay_args(server_.url("/v1/chat"))).dump(), record("relay"));
  dispatcher.invoke("upload_image", R"({"imageBase64":"aGk=","filename":"a.png"})", record("upload"));

  std::unique_lock lock(mutex);
  EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return finished.size() == 3; }))
      << "answered while the slow one was held: " << finished.size();
  EXPECT_EQ(std::count(finished.begin(), finished.end(), "slow"), 0);
  slow->open();
  ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return finished.size() == 4; }));
  EXPECT_EQ(finished.back(), "slow");
}

// ---- time limits -----------------------------------------------------------------------------

// A port on loopback that takes no further connection: its backlog is full of connections that are
// never accepted, so the handshake of a new one gets no answer.
class UnansweredPort {
 public:
  UnansweredPort() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(::listen(listener_, 0), 0);
    EXPECT_EQ(::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length), 0);
    port_ = ntohs(address.sin_port);
    for (int i = 0; i < 4; ++i) {
      const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      ::connect(filler, reinterpret_cast<sockaddr*>(&address), length);
      fillers_.push_back(filler);
    }
  }
  ~UnansweredPort() {
    for (int fd : fillers_) ::close(fd);
    ::close(listener_);
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

class NetTimeLimitTest : public NetTest {
 protected:
  NetTimeLimitTest() {
    env_.connect_timeout = std::chrono::milliseconds(300);
    env_.stall_timeout = std::chrono::seconds(1);
    env_.ai_stall_timeout = std::chrono::seconds(1);
  }
};

TEST_F(NetTimeLimitTest, ConnectionsThatCannotBeMadeOrThatStallAreGivenUp) {
  using Clock = std::chrono::steady_clock;
  const UnansweredPort unanswered;
  // Held until the test ends: a client that waited for them would wait out its default limits.
  const auto never = std::make_shared<Gate>();
  server_.answer("/api/silent", ScriptedAnswer(200, "{}").held_by(never));
  server_.answer("/api/half", ScriptedAnswer(200, R"({"a":1})").body_held_by(never));
  server_.answer("/v1/silent", ScriptedAnswer(200, "{}").held_by(never));
  // Given up by the limits set here (a fraction of a second, a second), not by the default ones,
  // which are many times longer than this bound.
  const Environment defaults;
  const auto bound = std::min(defaults.connect_timeout, defaults.stall_timeout) / 2;
  struct Case {
    std::string command;
    Json args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"ai_fetch_post", relay_args(unanswered.url("/v1/chat")),
       "Network error: error sending request for url (" + unanswered.url("/v1/chat") + ")"},
      {"api_post_secure",
       {{"endpoint", "silent"}, {"body", nullptr}},
       "Network error: error sending request for url (" + server_.url("/api/silent") + ")"},
      {"ai_fetch_post", relay_args(server_.url("/v1/silent")),
       "Network error: error sending request for url (" + server_.url("/v1/silent") + ")"},
      {"api_post_secure",
       {{"endpoint", "half"}, {"body", nullptr}},
       "Failed to read response body: request or response body error for url (" + server_.url("/api/half") + ")"},
  };
  for (const auto& c : cases) {
    const auto start = Clock::now();
    EXPECT_EQ(fails(c.command, c.args), c.error);
    EXPECT_LT(Clock::now() - start, bound) << c.error;
  }
  env_.api_base = unanswered.url("/api");
  const auto start = Clock::now();
  EXPECT_EQ(fails("upload_image", {{"imageBase64", "aGk="}, {"filename", "a.png"}}),
            "Network error: error sending request for url (" + unanswered.url("/api/v1/upload") + ")");
  EXPECT_LT(Clock::now() - start, bound);
}

TEST_F(NetTimeLimitTest, AnAnswerThatKeepsComingIsNeverCutOff) {
  using Clock = std::chrono::steady_clock;
  // A byte every 50 ms, each gap a twentieth of the stall limit, for longer than twice that limit.
  const std::string body = R"({"answer":")" + std::string(40, 'x') + R"("})";
  server_.answer("/api/v1/notes", ScriptedAnswer(200, body).trickle(std::chrono::milliseconds(50)));
  const auto start = Clock::now();
  EXPECT_EQ(ok("api_post_secure", {{"endpoint", "v1/notes"}, {"body", nullptr}}), Json::parse(body));
  EXPECT_GT(Clock::now() - start, 2 * env_.stall_timeout);

  // The AI relay has a limit of its own: providers may think long before they answer.
  env_.ai_stall_timeout = std::chrono::seconds(10);
  server_.answer("/v1/chat", ScriptedAnswer(200, "thought").after(std::chrono::milliseconds(2500)));
  EXPECT_EQ(ok("ai_fetch_post", relay_args(server_.url("/v1/chat"))), Json("thought"));
}

// ---- configuration from the environment ------------------------------------------------------

void set_env(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value == nullptr ? "" : value);
#else
  if (value == nullptr) {
    unsetenv(name);
  } else {
    setenv(name, value, 1);
  }
#endif
}

TEST(RedactUrlTest, CredentialsInAddressesAreMasked) {
  struct Case {
    std::string in, out;
  };
  for (const auto& c : std::vector<Case>{
           {"https://a.example/v1?key=abc", "https://a.example/v1?key=REDACTED"},
           {"https://a.example/v1?model=x&KEY=abc&alt=sse#frag",
            "https://a.example/v1?model=x&KEY=REDACTED&alt=sse#frag"},
           {"https://a.example/?access_token=t&monkey=banana",
            "https://a.example/?access_token=REDACTED&monkey=banana"},
           {"https://user:pw@a.example/x", "https://user:REDACTED@a.example/x"},
           {"https://a.example/x?keyword=k", "https://a.example/x?keyword=k"},
           {"http://127.0.0.1:9/", "http://127.0.0.1:9/"},
       }) {
    EXPECT_EQ(redact_url_secrets(c.in), c.out);
  }
}

TEST(NetEnvironmentTest, ApiBaseComesFromTheEnvironmentWithoutTrailingSlash) {
  struct Case {
    const char* value;
    std::string base;
  };
  const std::vector<Case> cases = {
      {nullptr, kDefaultApiBase},
      {"", kDefaultApiBase},
      {"http://127.0.0.1:8080/api", "http://127.0.0.1:8080/api"},
      {"http://127.0.0.1:8080/api/", "http://127.0.0.1:8080/api"},
  };
  for (const auto& c : cases) {
    set_env("TOVALNEX_API_BASE", c.value);
    EXPECT_EQ(api_base_from_environment(), c.base) << (c.value ? c.value : "(unset)");
  }
  set_env("TOVALNEX_API_BASE", nullptr);
  EXPECT_TRUE(std::string(kDefaultApiBase).starts_with("https://"));
  EXPECT_TRUE(std::string(kDefaultApiBase).ends_with("/api"));
}

TEST(NetEnvironmentTest, SessionTokenFromTheEnvironmentComesFirst) {
  set_env("TOVALNEX_SESSION_TOKEN", "env-token");
  EXPECT_EQ(session_token_from_environment(nullptr), "env-token");
  set_env("TOVALNEX_SESSION_TOKEN", nullptr);
  EXPECT_EQ(session_token_from_environment(nullptr), std::nullopt);
}

}  // namespace
}  // namespace tovalnex
