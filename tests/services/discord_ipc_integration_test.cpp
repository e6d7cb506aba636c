// The IPC client against a fake Discord socket: frame layout, socket search,
// handshake, SET_ACTIVITY answers and the ways a peer can fail.

#include "services/discord_ipc.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "helpers/discord_env.hpp"
#include "helpers/fake_discord_ipc.hpp"

namespace services::discord {
namespace {

using test_helpers::FakeDiscordIpc;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Json = nlohmann::json;

// Creates a client for the given id with an IpcOptions answer timeout of five seconds by default.
// Tests with silent peers pass 200 ms so they finish quickly.
class DiscordIpcTest : public test_helpers::DiscordEnvTest {
 protected:
  static DiscordIpcClient client(std::string id = "1234",
                                 std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    auto made = DiscordIpcClient::create(std::move(id), IpcOptions{timeout});
    EXPECT_TRUE(made.ok());
    return std::move(made).value();
  }
};

TEST(DiscordIpcFrame, HeaderIsLittleEndianOpcodeAndLength) {
  // Each frame is a 4-byte little-endian opcode, then a 4-byte little-endian payload length, then
  // the payload. For "{}" the length is 2, giving 10 bytes in all.
  EXPECT_EQ(encode_frame(1, "{}"), std::string("\x01\0\0\0\x02\0\0\0{}", 10));
  // 300 is 0x012c, so the length bytes read 2c 01 00 00, and opcode 0x01020304 comes out as 04 03
  // 02 01.
  std::string big(300, 'x');
  EXPECT_EQ(encode_frame(0x01020304, big).substr(0, 8),
            std::string("\x04\x03\x02\x01\x2c\x01\0\0", 8));
}

// An empty id and an id whose bytes are not valid UTF-8 are both refused by create.
TEST(DiscordIpcCreate, RefusesAnUnusableClientId) {
  EXPECT_FALSE(DiscordIpcClient::create("").ok());
  EXPECT_FALSE(DiscordIpcClient::create("\xff\xfe").ok());
  EXPECT_TRUE(DiscordIpcClient::create("1234").ok());
}

// Each directory gives ten names, discord-ipc-0 to discord-ipc-9. The directories come in order:
// XDG_RUNTIME_DIR, then TMPDIR, then /tmp, so there are 30 paths when all three differ.
TEST_F(DiscordIpcTest, SocketCandidatesRuntimeDirThenTmpdirThenTmp) {
  auto paths = ipc_socket_candidates();
  ASSERT_EQ(paths.size(), 30u);
  EXPECT_EQ(paths[0], runtime_dir_ / "discord-ipc-0");
  EXPECT_EQ(paths[9], runtime_dir_ / "discord-ipc-9");
  EXPECT_EQ(paths[10], tmp_dir_ / "discord-ipc-0");
  EXPECT_EQ(paths[20], std::filesystem::path("/tmp/discord-ipc-0"));

  ::unsetenv("XDG_RUNTIME_DIR");
  ::setenv("TMPDIR", "/tmp/", 1);  // the same directory as the last resort: tried once
  paths = ipc_socket_candidates();
  ASSERT_EQ(paths.size(), 10u);
  EXPECT_EQ(paths[0], std::filesystem::path("/tmp/discord-ipc-0"));
}

// connect sends the handshake (opcode 0 with v and client_id) and waits for its answer.
// set_activity and clear_activity each send an opcode 1 SET_ACTIVITY and wait for the answer.
// close sends opcode 2 and leaves the client disconnected.
TEST_F(DiscordIpcTest, HandshakeSetActivityClearAndClose) {
  FakeDiscordIpc fake(socket_path());
  auto ipc = client("1234");
  auto connected = ipc.connect();
  ASSERT_TRUE(connected.ok()) << connected.error().chain();

  ASSERT_TRUE(fake.wait_for_frames(1));
  auto frames = fake.frames();
  EXPECT_EQ(frames[0].opcode, 0u);
  EXPECT_EQ(frames[0].json, Json::parse(R"({"v":1,"client_id":"1234"})"));

  Json activity = {{"details", "Главное меню"}, {"assets", {{"large_image", "icon"}}}};
  auto set = ipc.set_activity(activity);
  ASSERT_TRUE(set.ok()) << set.error().chain();
  auto cleared = ipc.clear_activity();
  ASSERT_TRUE(cleared.ok()) << cleared.error().chain();
  ASSERT_TRUE(ipc.close().ok());
  EXPECT_FALSE(ipc.connected());
  ASSERT_TRUE(fake.wait_for_disconnect());

  frames = fake.frames();
  ASSERT_EQ(frames.size(), 4u);
  const Json& update = frames[1].json;
  EXPECT_EQ(frames[1].opcode, 1u);
  EXPECT_EQ(update["cmd"], "SET_ACTIVITY");
  EXPECT_EQ(update["args"]["pid"], ::getpid());
  EXPECT_EQ(update["args"]["activity"], activity);
  const Json& clear = frames[2].json;
  EXPECT_EQ(clear["cmd"], "SET_ACTIVITY");
  EXPECT_EQ(clear["args"], Json({{"pid", ::getpid()}}));  // no activity at all
  // Each command gets a fresh, non-empty string nonce, and answers are matched to commands by that
  // nonce.
  ASSERT_TRUE(update["nonce"].is_string());
  EXPECT_FALSE(update["nonce"].get<std::string>().empty());
  EXPECT_NE(update["nonce"], clear["nonce"]);
  EXPECT_EQ(frames[3].opcode, 2u);
}

// Candidates are tried in order. The stale file at runtime index 0 is passed over for index 3;
// once that fake is gone, the first TMPDIR candidate is used.
TEST_F(DiscordIpcTest, PassesOverStaleSocketsAndFallsBackToTmpdir) {
  test_helpers::make_stale_socket(socket_path(0));
  {
    FakeDiscordIpc fake(socket_path(3));
    auto ipc = client();
    ASSERT_TRUE(ipc.connect().ok());
    ASSERT_TRUE(fake.wait_for_frames(1));
  }
  {
    FakeDiscordIpc fake(tmp_dir_ / "discord-ipc-0");
    auto ipc = client();
    ASSERT_TRUE(ipc.connect().ok());
    ASSERT_TRUE(fake.wait_for_frames(1));
  }
}

// An error answer fails only its own command, with Discord's message as the whole error chain, and
// the connection stays usable for the next command.
TEST_F(DiscordIpcTest, ErrorAnswerFailsWithDiscordsMessageAndKeepsTheConnection) {
  FakeDiscordIpc fake(socket_path());
  auto ipc = client();
  ASSERT_TRUE(ipc.connect().ok());
  fake.fail_next_command(
      "child \"activity\" fails because [\"details\" is not allowed to be empty]");
  auto failed = ipc.set_activity({{"details", ""}});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().chain(),
            "child \"activity\" fails because [\"details\" is not allowed to be empty]");
  EXPECT_TRUE(ipc.connected());
  EXPECT_TRUE(ipc.set_activity({{"details", "ok"}}).ok());
}

// Before its real answer, the fake sends a ping and a success carrying another nonce. The client
// must answer the ping with a pong (opcode 4, same body) and skip the foreign success.
TEST_F(DiscordIpcTest, AnswersPingsAndSkipsAnswersToOtherNonces) {
  FakeDiscordIpc fake(socket_path());
  fake.send_noise_before_answers();
  auto ipc = client();
  ASSERT_TRUE(ipc.connect().ok());
  fake.fail_next_command("mine");
  auto failed = ipc.set_activity(Json::object());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "mine");  // not the unrelated success before it
  ASSERT_TRUE(fake.wait_for_frames(3));
  auto frames = fake.frames();
  EXPECT_EQ(frames[2].opcode, 4u);  // pong
  EXPECT_EQ(frames[2].json, Json::parse(R"({"ping":1})"));
}

// Every handshake failure leaves the client disconnected. A close frame yields its reason, silence
// hits the 200 ms timeout, and a header announcing 1073741824 bytes is refused from the header
// alone.
TEST_F(DiscordIpcTest, HandshakeFailures) {
  struct Case {
    FakeDiscordIpc::Handshake handshake;
    const char* message;
  };
  for (const Case& c : {
           Case{FakeDiscordIpc::Handshake::Refuse,
                "Discord closed the connection: Invalid Client ID"},
           Case{FakeDiscordIpc::Handshake::Silent, "timed out waiting for an answer from Discord"},
           Case{FakeDiscordIpc::Handshake::Oversized, "Discord sent a frame of 1073741824 bytes"},
       }) {
    FakeDiscordIpc fake(socket_path(), c.handshake);
    auto ipc = client("1234", std::chrono::milliseconds(200));
    auto st = ipc.connect();
    ASSERT_FALSE(st.ok()) << c.message;
    EXPECT_THAT(st.error().chain(), StartsWith(c.message));
    EXPECT_FALSE(ipc.connected());
  }
}

// Once connected, a peer that stops answering turns set_activity into the timeout error instead of
// a wait without end.
TEST_F(DiscordIpcTest, SilentPeerTimesOutInsteadOfBlocking) {
  FakeDiscordIpc fake(socket_path());
  auto ipc = client("1234", std::chrono::milliseconds(200));
  ASSERT_TRUE(ipc.connect().ok());
  fake.stop_answering();
  auto st = ipc.set_activity(Json::object());
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "timed out waiting for an answer from Discord");
}

// The first command after the peer is gone fails on the socket, and the client then counts as
// disconnected. Later commands fail with the fixed message, and close still succeeds.
TEST_F(DiscordIpcTest, PeerGoneAfterConnectFailsEveryLaterCall) {
  FakeDiscordIpc fake(socket_path());
  auto ipc = client();
  ASSERT_TRUE(ipc.connect().ok());
  fake.drop_connection();
  ASSERT_TRUE(fake.wait_for_disconnect());
  // Writing to the closed socket must give an error, not SIGPIPE.
  EXPECT_FALSE(ipc.set_activity(Json::object()).ok());
  auto again = ipc.clear_activity();
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message(), "not connected to Discord");
  EXPECT_TRUE(ipc.close().ok());
}

// With only a stale socket file and no listener, connect fails and its error chain names the
// runtime directory that was searched.
TEST_F(DiscordIpcTest, NothingListening) {
  test_helpers::make_stale_socket(socket_path(0));
  auto ipc = client();
  auto st = ipc.connect();
  ASSERT_FALSE(st.ok());
  EXPECT_THAT(st.error().chain(), HasSubstr("no Discord IPC socket is accepting connections in"));
  EXPECT_THAT(st.error().chain(), HasSubstr(runtime_dir_.string()));
}

}  // namespace
}  // namespace services::discord
