#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/bridge.hpp"

namespace {

using nlohmann::json;
using platform::Result;
using platform::Status;

// Records what the shell operations asked of it.
class RecordingHost : public platform::ShellHost {
 public:
  // One entry per successful operation, in call order; failed operations are not added.
  std::vector<std::string> calls;

  // Always the same two labels, which shell:windows is expected to return as a JSON array.
  std::vector<std::string> window_labels() override { return {"main", "debug-console"}; }
  Status listen(const std::string& window, const std::string& event) override {
    return record("listen " + window + " " + event);
  }
  Status unlisten(const std::string& window, const std::string& event) override {
    return record("unlisten " + window + " " + event);
  }
  Status emit_to(const std::string& label, const std::string& event, const json& payload) override {
    return record("emit_to " + label + " " + event + " " + payload.dump());
  }
  Status show(const std::string& label) override { return record("show " + label); }
  Status set_focus(const std::string& label) override { return record("set_focus " + label); }
  Status set_title(const std::string& label, const std::string& title) override {
    return record("set_title " + label + " " + title);
  }
  // Width and height are logged as WxH so tests can see the defaults applied when options leave
  // them out.
  Status create_window(const platform::WindowConfig& config) override {
    return record("create_window " + config.label + " " + config.url + " " +
                  std::to_string(config.width) + "x" + std::to_string(config.height));
  }

 private:
  // Any call text containing "missing" fails and is not logged. For example, "show missing"
  // returns the error that the tests expect to reach the page unchanged.
  Status record(std::string call) {
    if (call.find("missing") != std::string::npos) {
      return support::Error("window missing not found");
    }
    calls.push_back(std::move(call));
    return {};
  }
};

// replies counts how often the reply callback ran, so tests can require exactly one per call;
// value and error hold the text of a success or a failure.
struct Answer {
  int replies = 0;
  std::optional<std::string> value;
  std::optional<std::string> error;
};

// window is the label of the calling window, and listen and unlisten act on it.
Answer dispatch(RecordingHost& host, const std::string& text, const std::string& window = "main") {
  Answer answer;
  // Returning true means the handler replied; false tells the dispatcher the command is unknown,
  // which the tests expect to come back as "Command <name> not found".
  auto handler = [](const std::string& name, const json& args, const std::string& caller,
                    platform::Reply reply) {
    if (name == "get_app_version") {
      // The reply is JSON text, so the version string carries its quotes.
      reply(std::string("\"0.4.0\""));
      return true;
    }
    if (name == "echo") {
      reply(json{{"args", args}, {"window", caller}}.dump());
      return true;
    }
    return false;
  };
  auto call = platform::parse_bridge_call(text);
  // A parse failure is recorded as an error with replies left at 0, and dispatch is never reached.
  if (!call) {
    answer.error = call.error().message();
    return answer;
  }
  auto granted = platform::granted_shell_operations();
  platform::dispatch_bridge_call(host, handler, granted, window, std::move(call).value(),
                                 [&](Result<std::string> result) {
                                   ++answer.replies;
                                   if (result)
                                     answer.value = *result;
                                   else
                                     answer.error = result.error().message();
                                 });
  return answer;
}

TEST(BridgeProtocol, PageAddresses) {
  // Only the app scheme with host exactly localhost and no port is accepted. A path, query and
  // fragment may follow, but a lookalike host with a longer name is refused.
  const std::pair<const char*, bool> cases[] = {
      {"app://localhost", true},
      {"app://localhost/", true},
      {"app://localhost/index.html", true},
      {"app://localhost/index.html?x=1#y", true},
      {"app://localhost.evil.example/", false},
      {"app://localhost:8080/", false},
      {"app://other/", false},
      {"http://localhost/", false},
      {"https://tarnvel.net/", false},
      {"about:blank", false},
      {"data:text/html,hi", false},
      {"", false},
  };
  for (const auto& [uri, expected] : cases)
    EXPECT_EQ(platform::is_page_address(uri), expected) << uri;
}

TEST(BridgeProtocol, WindowAddressesStayInsideThePage) {
  const std::pair<const char*, const char*> good[] = {
      {"index.html", "app://localhost/index.html"},
      {"/index.html", "app://localhost/index.html"},
      {"index.html?window=x", "app://localhost/index.html?window=x"},
      {"app://localhost/index.html", "app://localhost/index.html"},
      {"", "app://localhost/"},
  };
  for (const auto& [url, expected] : good) {
    auto address = platform::page_address(url);
    ASSERT_TRUE(address.ok()) << url;
    EXPECT_EQ(*address, expected);
  }
  // Other schemes, other hosts, protocol-relative paths and backslash network paths are all
  // refused.
  for (const char* url :
       {"https://example.com/", "//example.com/x", "javascript:alert(1)", "data:text/html,x",
        "file:///etc/passwd", "app://other/index.html", "\\\\example.com\\x"}) {
    EXPECT_FALSE(platform::page_address(url).ok()) << url;
  }
}

TEST(BridgeProtocol, ParsesCalls) {
  auto call = platform::parse_bridge_call(R"({"cmd":"login","args":{"payload":{"login":"a"}}})");
  ASSERT_TRUE(call.ok());
  EXPECT_EQ(call->cmd, "login");
  EXPECT_EQ(call->args, json::parse(R"({"payload":{"login":"a"}})"));

  auto bare = platform::parse_bridge_call(R"({"cmd":"get_app_version","args":null})");
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->args, json::object());

  // Rejected: empty or non-JSON text, a top-level array, a missing or non-string cmd, and args
  // that are neither an object nor null.
  for (const char* text : {"", "not json", "[]", R"({"args":{}})", R"({"cmd":5})",
                           R"({"cmd":"x","args":[1]})", R"({"cmd":"x","args":"y"})"}) {
    EXPECT_FALSE(platform::parse_bridge_call(text).ok()) << text;
  }
}

TEST(BridgeProtocol, CommandsGoToTheHandler) {
  RecordingHost host;
  auto version = dispatch(host, R"({"cmd":"get_app_version"})");
  EXPECT_EQ(version.replies, 1);
  EXPECT_EQ(version.value, "\"0.4.0\"");

  auto echo = dispatch(host, R"({"cmd":"echo","args":{"a":1}})", "debug-console");
  EXPECT_EQ(echo.value, R"({"args":{"a":1},"window":"debug-console"})");

  // An unknown command gets exactly one error reply and leaves the host untouched.
  auto unknown = dispatch(host, R"({"cmd":"no_such_command","args":{}})");
  EXPECT_EQ(unknown.replies, 1);
  EXPECT_EQ(unknown.error, "Command no_such_command not found");
  EXPECT_TRUE(host.calls.empty());
}

TEST(BridgeProtocol, GrantedShellOperationsReachTheHost) {
  RecordingHost host;
  struct Case {
    const char* call;
    const char* value;
    const char* recorded;
  };
  // listen and unlisten take the caller's window ("main") rather than a label argument. emit_to
  // without a payload sends null, and create_window without options gets index.html at 800x600.
  const Case cases[] = {
      {R"({"cmd":"shell:windows"})", R"(["main","debug-console"])", nullptr},
      {R"({"cmd":"shell:listen","args":{"event":"launcher://log"}})", "null",
       "listen main launcher://log"},
      {R"({"cmd":"shell:unlisten","args":{"event":"launcher://log"}})", "null",
       "unlisten main launcher://log"},
      {R"({"cmd":"shell:emit_to","args":{"label":"debug-console","event":"debug-console://sync","payload":["a"]}})",
       "null", R"(emit_to debug-console debug-console://sync ["a"])"},
      {R"({"cmd":"shell:emit_to","args":{"label":"debug-console","event":"e"}})", "null",
       "emit_to debug-console e null"},
      {R"({"cmd":"shell:show","args":{"label":"debug-console"}})", "null", "show debug-console"},
      {R"({"cmd":"shell:set_focus","args":{"label":"debug-console"}})", "null",
       "set_focus debug-console"},
      {R"({"cmd":"shell:set_title","args":{"label":"main","title":"T"}})", "null",
       "set_title main T"},
      {R"({"cmd":"shell:create_window","args":{"label":"extra","options":{"url":"index.html","width":300,"height":200}}})",
       "null", "create_window extra index.html 300x200"},
      {R"({"cmd":"shell:create_window","args":{"label":"plain"}})", "null",
       "create_window plain index.html 800x600"},
  };
  for (const auto& c : cases) {
    // Cleared for each case, so each case compares only its own operations.
    host.calls.clear();
    auto answer = dispatch(host, c.call);
    EXPECT_EQ(answer.replies, 1) << c.call;
    EXPECT_EQ(answer.value, c.value) << c.call << " " << answer.error.value_or("");
    // A null recorded value skips the host check; shell:windows only reads labels and logs
    // nothing.
    if (c.recorded) {
      EXPECT_EQ(host.calls, std::vector<std::string>{c.recorded}) << c.call;
    }
  }
}

TEST(BridgeProtocol, OtherShellOperationsAndBadArgumentsAreRefused) {
  RecordingHost host;
  struct Case {
    const char* call;
    const char* error;
  };
  // Refused: operations outside the granted set (including an empty name), missing or non-text
  // arguments, a host error passed through, a window address outside the page, a label with a
  // space, a negative width and a non-boolean flag.
  const Case cases[] = {
      {R"({"cmd":"shell:close","args":{"label":"main"}})",
       "shell operation shell:close is not allowed"},
      {R"({"cmd":"shell:open","args":{"path":"/"}})", "shell operation shell:open is not allowed"},
      {R"({"cmd":"shell:","args":{}})", "shell operation shell: is not allowed"},
      {R"({"cmd":"shell:show","args":{}})", "shell:show: missing text argument \"label\""},
      {R"({"cmd":"shell:listen","args":{"event":5}})",
       "shell:listen: missing text argument \"event\""},
      {R"({"cmd":"shell:show","args":{"label":"missing"}})", "window missing not found"},
      {R"({"cmd":"shell:create_window","args":{"label":"x","options":{"url":"https://example.com/"}}})",
       "window address https://example.com/ is outside the page"},
      {R"({"cmd":"shell:create_window","args":{"label":"bad label"}})",
       "invalid window label \"bad label\""},
      {R"({"cmd":"shell:create_window","args":{"label":"x","options":{"width":-1}}})",
       "window option \"width\" must be a positive size"},
      {R"({"cmd":"shell:create_window","args":{"label":"x","options":{"visible":"yes"}}})",
       "window option \"visible\" must be true or false"},
  };
  for (const auto& c : cases) {
    auto answer = dispatch(host, c.call);
    EXPECT_EQ(answer.replies, 1) << c.call;
    EXPECT_EQ(answer.error, c.error) << c.call;
  }
  // The "missing" case does reach the host, but record does not log failures, so calls stays
  // empty.
  EXPECT_TRUE(host.calls.empty());
}

TEST(BridgeProtocol, WindowOptions) {
  // The fractional width 760.5 is cut to 760, the URL defaults to index.html when the options give
  // none, and each boolean option overrides its default.
  auto config = platform::window_config_from_options(
      "debug-console", json::parse(R"({"title":"Debug","width":760.5,"height":460,
        "center":false,"resizable":false,"decorations":false,"visible":false,"focus":false})"));
  ASSERT_TRUE(config.ok()) << config.error().message();
  EXPECT_EQ(config->label, "debug-console");
  EXPECT_EQ(config->title, "Debug");
  EXPECT_EQ(config->url, "index.html");
  EXPECT_EQ(config->width, 760);
  EXPECT_EQ(config->height, 460);
  EXPECT_FALSE(config->center || config->resizable || config->decorations || config->visible ||
               config->focus);
}

}  // namespace
