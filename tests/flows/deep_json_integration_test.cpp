// Answers nested far deeper than any real document, served on 127.0.0.1: each request
// fails with an error that names what was read, and the process goes on.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "fake_network.hpp"
#include "helpers/account_fixture.hpp"
#include "helpers/temp_home.hpp"
#include "manifest_fixture.hpp"
#include "services/api.hpp"
#include "services/launcher/manifest.hpp"
#include "support/http.hpp"

namespace {

using fake_network::FakeNetwork;
using fake_network::Fault;
namespace fixture = fake_network::fixture;

// Returns `levels` opening brackets followed by as many closing ones, a valid but deeply nested
// empty array. For example, 3 gives "[[[]]]", and 100000 gives 200,000 bytes.
std::string nested_arrays(int levels) {
  std::string text(static_cast<std::size_t>(levels), '[');
  text.append(static_cast<std::size_t>(levels), ']');
  return text;
}

// Reduces any Result to a bare Status, so readers that return different value types all fit the
// one std::function<Status()> in Case. Success becomes a default Status, and failure moves its
// error out.
template <class T>
support::Status status_of(support::Result<T> r) {
  if (r.ok()) return {};
  return std::move(r).error();
}

TEST(DeepJsonAnswers, AreRefusedWithAnErrorNamingTheDocument) {
  test_helpers::TempHome home;
  FakeNetwork net;
  ASSERT_TRUE(net.start());
  const config::EndpointConfig endpoints = test_helpers::endpoints_for(net);
  const support::http::HttpClient client({.user_agent = "Tarnvel Launcher Next/0.4.0"});
  services::launcher::manifest::FetchOptions fetch;
  // A no-op sleep, so any wait between retries in the manifest fetch costs no time.
  fetch.sleep = [](std::chrono::milliseconds) {};
  services::api::ServerStatusCache cache;

  struct Case {
    const char* path;
    std::function<support::Status()> request;
    std::string outer;  // the outermost message
  };
  // Built once because the first case needs the same string for its request and for the message it
  // expects.
  const std::string manifest_url = net.url(fixture::kAssemblyManifestPath);
  for (const Case& c : {
           Case{fixture::kAssemblyManifestPath,
                [&] {
                  return status_of(
                      services::launcher::manifest::fetch_json_value(client, manifest_url, fetch));
                },
                "failed to parse json from " + manifest_url},
           Case{FakeNetwork::kNewsPath,
                [&] { return status_of(services::api::fetch_news(client, endpoints)); }, ""},
           Case{FakeNetwork::kAssembliesPath,
                [&] {
                  return status_of(services::api::fetch_assemblies(
                      client, endpoints.assemblies_manifest_url, cache, net.base_url()));
                },
                ""},
       }) {
    // About 200 KB, 100,000 levels.
    net.set_fault(c.path, Fault::with_status(200, nested_arrays(100000)));
    // Each request lambda captures by reference, so it reads through the fault that was just set
    // on this case's path.
    const support::Status result = c.request();
    ASSERT_FALSE(result.ok()) << c.path;
    // An empty `outer` skips the top-level message check for that reader; only its error chain is
    // searched.
    if (!c.outer.empty()) {
      EXPECT_EQ(result.error().message(), c.outer);
    }
    // The depth failure must still be in the chain, so a reader that wraps a parse error in its
    // own message has to keep the cause underneath.
    EXPECT_NE(result.error().chain().find("recursion limit exceeded at line 1 column 129"),
              std::string::npos)
        << result.error().chain();
  }
  net.stop();
}

}  // namespace
