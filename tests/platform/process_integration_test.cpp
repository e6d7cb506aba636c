// Programs the launcher starts get its standard streams and nothing else, even while the
// HTTP client holds connections to the network.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "fake_network.hpp"
#include "helpers/eventually.hpp"
#include "platform/process.hpp"
#include "support/http.hpp"

namespace {

namespace fs = std::filesystem;
using fake_network::FakeNetwork;

// Each open descriptor of a process with what it points at ("socket:[...]", a path).
std::map<int, std::string> open_descriptors(int pid) {
  std::map<int, std::string> out;
  const fs::path dir = fs::path("/proc") / std::to_string(pid) / "fd";
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::error_code ec;
    const auto target = fs::read_symlink(entry.path(), ec);
    out.emplace(std::stoi(entry.path().filename().string()), ec ? "?" : target.string());
  }
  return out;
}

TEST(SpawnedChild, GetsNoDescriptorBeyondTheStandardStreams) {
  FakeNetwork net;
  ASSERT_TRUE(net.start());
  support::http::HttpClient client({.user_agent = "spawn-test"});
  for (int i = 0; i < 3; ++i) {
    auto res = client.send(support::http::Request::get(net.url(FakeNetwork::kHwidPath)));
    ASSERT_TRUE(res.ok()) << res.error().chain();
  }
  // Whatever a library leaves inheritable must not reach the child either.
  int leaked[2];
  ASSERT_EQ(::pipe(leaked), 0);

  auto child = platform::process::spawn({"/bin/sleep", "30"});
  ASSERT_TRUE(child.ok()) << child.error().chain();
  // posix_spawn returns once the program runs, so its table is final here.
  const auto seen = open_descriptors((*child)->id());
  (void)(*child)->kill();
  EXPECT_TRUE(test_helpers::eventually([&] {
    auto ended = (*child)->try_wait();
    return ended.ok() && *ended;
  }));
  ::close(leaked[0]);
  ::close(leaked[1]);

  std::map<int, std::string> expected;
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) expected.emplace(fd, seen.count(fd) ? seen.at(fd) : "");
  }
  EXPECT_EQ(seen, expected);
}

}  // namespace
