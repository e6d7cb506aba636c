// The presence worker end to end: a handle, its worker thread, the IPC client and a
// fake Discord socket, with the "[discord]" lines read back from launcher.log.

#include "services/discord.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include "helpers/discord_env.hpp"
#include "helpers/fake_discord_ipc.hpp"

namespace services::discord {
namespace {

using test_helpers::FakeDiscordIpc;
using ::testing::ElementsAre;
using ::testing::StartsWith;
using Json = nlohmann::json;

// Builds on DiscordEnvTest, which supplies socket_path(), runtime_dir_ and the log readers used
// below: discord_lines, wait_for_discord_lines and eventually.
class DiscordPresenceTest : public test_helpers::DiscordEnvTest {
 protected:
  // The client id "1234" is the only member set, so the initial activity sent after the handshake
  // comes out as an empty object (see NoAssetsWithoutAnImageValue), and the handshake frame must
  // carry client_id "1234".
  static config::DiscordConfig config_with_id() {
    config::DiscordConfig config;
    config.client_id = "1234";
    return config;
  }

  // The activity of the n-th SET_ACTIVITY frame, or null when it carries none.
  static Json activity(const test_helpers::ReceivedFrame& frame) {
    // Every SET_ACTIVITY command is sent with opcode 1; the handshake uses 0 and the close 2.
    // Checking cmd and pid here lets each test compare only the activity.
    EXPECT_EQ(frame.opcode, 1u);
    EXPECT_EQ(frame.json["cmd"], "SET_ACTIVITY");
    EXPECT_EQ(frame.json["args"]["pid"], ::getpid());
    // value() with a default returns a null Json for a clear, whose args hold only pid, instead of
    // failing on the missing key.
    return frame.json["args"].value("activity", Json());
  }
};

// build_activity starts from the config, and each member the payload holds replaces the configured
// one, even when empty. A timestamps object appears only when the payload gives a start time, and
// -5 passes through unchanged.
TEST(DiscordActivity, EachPayloadMemberReplacesItsConfiguredValue) {
  config::DiscordConfig config;
  config.client_id = "1234";
  config.details = "d";
  config.state = "s";
  config.large_image_key = "lk";
  config.large_image_text = "lt";
  config.small_image_key = "sk";
  config.small_image_text = "st";
  // With an empty payload every configured value is kept, and there is no timestamps object
  // because the config has no start time.
  EXPECT_EQ(build_activity(config, {}), Json::parse(R"({"details":"d","state":"s",
      "assets":{"large_image":"lk","large_text":"lt","small_image":"sk","small_text":"st"}})"));

  // Positional order is details, state, start timestamp, then large key, large text, small key and
  // small text, as the expected JSON below shows.
  models::DiscordActivityPayload payload{"D", "S", -5, "LK", "LT", "SK", "ST"};
  EXPECT_EQ(build_activity(config, payload), Json::parse(R"({"details":"D","state":"S",
      "assets":{"large_image":"LK","large_text":"LT","small_image":"SK","small_text":"ST"},
      "timestamps":{"start":-5}})"));

  // Only the small image text is left: assets carry just that.
  config::DiscordConfig bare;
  // Unset image members are left out rather than written as null, and details and state are absent
  // altogether.
  models::DiscordActivityPayload small_text_only;
  small_text_only.small_image_text = "st";
  EXPECT_EQ(build_activity(bare, small_text_only),
            Json::parse(R"({"assets":{"small_text":"st"}})"));
}

// Three ids all count as empty: absent, empty, and whitespace only. The last includes a tab and a
// non-ASCII ideographic space, so trimming covers more than ASCII. Each create logs one line and
// gives a handle with no channel.
TEST_F(DiscordPresenceTest, NoClientIdMeansDisabledWithoutChannel) {
  for (std::optional<std::string> id :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>(" \t\u3000")}) {
    config::DiscordConfig config;
    config.client_id = id;
    auto handle = DiscordPresenceHandle::create(config);
    EXPECT_FALSE(handle.has_channel());
    EXPECT_FALSE(handle.send(Clear{}));
    EXPECT_FALSE(handle.send(Update{}));
  }
  // One disabled line per create, three in all, and no line about connecting.
  EXPECT_THAT(discord_lines(),
              ElementsAre("[discord] rich presence disabled: DISCORD_CLIENT_ID is empty",
                          "[discord] rich presence disabled: DISCORD_CLIENT_ID is empty",
                          "[discord] rich presence disabled: DISCORD_CLIENT_ID is empty"));
}

// The death-test child calls create, and the worker thread cannot be made there. create then ends
// the process with exit code 1 and that message, rather than throwing.
TEST(DiscordPresenceDeathTest, AWorkerThatCannotStartIsAnOrdinaryFatalError) {
  // The threadsafe style re-executes the test binary for the child, so the changed default thread
  // attributes affect only that child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // A default stack larger than the address space: no thread can be created.
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, std::size_t(1) << 47);
        pthread_setattr_default_np(&attr);
        config::DiscordConfig config;
        config.client_id = "1234";
        (void)DiscordPresenceHandle::create(config);
      },
      ::testing::ExitedWithCode(1), "failed to start the Discord worker thread");
}

// The whole worker life is checked here. Frame 0 is the handshake and frame 1 the initial activity
// built from config. Frames 2 to 4 are the three sends, frame 5 is the copy's clear, and frame 6
// is the close frame written once the last handle is gone.
TEST_F(DiscordPresenceTest, HandshakeInitialActivityUpdatesClearAndClose) {
  FakeDiscordIpc fake(socket_path());
  auto config = config_with_id();
  config.details = "В лаунчере";
  config.large_image_key = "icon";
  config.large_image_text = "Tarnvel";
  {
    auto handle = DiscordPresenceHandle::create(config);
    ASSERT_TRUE(handle.has_channel());

    models::DiscordActivityPayload game;
    game.details = "";  // present though empty: wins over the configured text
    game.state = "На сервере";
    game.start_timestamp = 1700000000;
    game.small_image_key = "server";
    EXPECT_TRUE(handle.send(Update{game}));
    EXPECT_TRUE(handle.send(Clear{}));
    EXPECT_TRUE(handle.send(Update{}));

    // A copy keeps the channel open after the original is gone.
    auto copy = handle;
    // Assigning an empty handle drops the original's share of the channel; copy still holds one,
    // so the worker must keep running.
    handle = DiscordPresenceHandle();
    // Five frames: the handshake, the initial activity and the three sends. Waiting for them first
    // ensures the zero-timeout check below runs after the worker has handled them.
    ASSERT_TRUE(fake.wait_for_frames(5));
    // A zero timeout only samples the current state: the connection must still be open.
    EXPECT_FALSE(fake.wait_for_disconnect(std::chrono::milliseconds(0)));
    EXPECT_TRUE(copy.send(Clear{}));
    ASSERT_TRUE(fake.wait_for_frames(6));
  }
  // The last handle is gone: the worker closes the connection and ends.
  ASSERT_TRUE(fake.wait_for_disconnect());

  auto frames = fake.frames();
  ASSERT_EQ(frames.size(), 7u);
  EXPECT_EQ(frames[0].opcode, 0u);
  EXPECT_EQ(frames[0].json, Json::parse(R"({"v":1,"client_id":"1234"})"));

  const Json initial = Json::parse(
      R"({"details":"В лаунчере","assets":{"large_image":"icon","large_text":"Tarnvel"}})");
  // Frames 1 and 4 must be equal, so a later empty update rebuilds exactly the configured
  // activity.
  EXPECT_EQ(activity(frames[1]), initial);
  EXPECT_EQ(activity(frames[2]), Json::parse(R"({
      "details":"","state":"На сервере",
      "assets":{"large_image":"icon","large_text":"Tarnvel","small_image":"server"},
      "timestamps":{"start":1700000000}})"));
  // A clear has no activity key at all, not a null one.
  EXPECT_FALSE(frames[3].json["args"].contains("activity"));
  EXPECT_EQ(activity(frames[4]), initial);  // after a clear, an empty update restores the default
  EXPECT_FALSE(frames[5].json["args"].contains("activity"));
  // Opcode 2 is the close frame the worker writes before disconnecting.
  EXPECT_EQ(frames[6].opcode, 2u);

  // A successful session logs only the connect line; updates and clears that succeed are silent.
  EXPECT_THAT(discord_lines(), ElementsAre("[discord] rich presence connected"));
}

// An activity with no image member gets no assets object at all. Frame 1 is the initial activity
// of the id-only config, an empty object.
TEST_F(DiscordPresenceTest, NoAssetsWithoutAnImageValue) {
  FakeDiscordIpc fake(socket_path());
  auto handle = DiscordPresenceHandle::create(config_with_id());
  models::DiscordActivityPayload payload;
  payload.details = "Playing";
  EXPECT_TRUE(handle.send(Update{payload}));
  // Resets to an empty payload, so the second update carries nothing but large_image_text.
  payload = {};
  payload.large_image_text = "";  // any image value, even empty, brings assets back
  EXPECT_TRUE(handle.send(Update{payload}));
  ASSERT_TRUE(fake.wait_for_frames(4));

  auto frames = fake.frames();
  EXPECT_EQ(activity(frames[1]), Json::object());
  EXPECT_EQ(activity(frames[2]), Json::parse(R"({"details":"Playing"})"));
  EXPECT_EQ(activity(frames[3]), Json::parse(R"({"assets":{"large_text":""}})"));
}

// Queued error answers go to the next commands in order. The first fails the initial activity, the
// second fails the first update, and the second update succeeds. Each failure gives one log line,
// and the worker keeps running.
TEST_F(DiscordPresenceTest, FailedCommandsAreLoggedAndTheWorkerGoesOn) {
  FakeDiscordIpc fake(socket_path());
  fake.fail_next_command("bad initial");
  fake.fail_next_command("bad update");
  auto handle = DiscordPresenceHandle::create(config_with_id());
  EXPECT_TRUE(handle.send(Update{}));
  EXPECT_TRUE(handle.send(Update{}));
  ASSERT_TRUE(fake.wait_for_frames(4));
  // Three lines: the connect line plus the two failures.
  ASSERT_TRUE(wait_for_discord_lines(3));

  // Discord quits: every later command fails and is logged, the worker stays.
  fake.drop_connection();
  ASSERT_TRUE(fake.wait_for_disconnect());
  // Sends are still accepted, because failed commands do not end the worker.
  EXPECT_TRUE(handle.send(Update{}));
  EXPECT_TRUE(handle.send(Clear{}));
  ASSERT_TRUE(wait_for_discord_lines(5));

  auto lines = discord_lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "[discord] rich presence connected");
  EXPECT_EQ(lines[1], "[discord] failed to set initial activity: bad initial");
  EXPECT_EQ(lines[2], "[discord] failed to update activity: bad update");
  EXPECT_THAT(lines[3], StartsWith("[discord] failed to update activity: "));
  EXPECT_EQ(lines[4], "[discord] failed to clear activity: not connected to Discord");
  EXPECT_TRUE(handle.has_channel());
}

// The stale socket file at the first candidate accepts no connection. The worker logs one connect
// failure naming the runtime directory, ends, and logs nothing more.
TEST_F(DiscordPresenceTest, OneFailureLineWhenNothingListensThenSilence) {
  test_helpers::make_stale_socket(socket_path(0));
  auto handle = DiscordPresenceHandle::create(config_with_id());
  ASSERT_TRUE(wait_for_discord_lines(1));
  // Once the worker has ended, sends are refused, so nothing can be logged for them.
  ASSERT_TRUE(eventually([&] { return !handle.send(Clear{}); }));
  EXPECT_FALSE(handle.send(Update{}));
  // has_channel stays true even though sends are refused, so it cannot tell whether the worker is
  // still alive.
  EXPECT_TRUE(handle.has_channel());

  auto lines = discord_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], StartsWith("[discord] failed to connect: no Discord IPC socket is "
                                   "accepting connections in " +
                                   runtime_dir_.string()));
}

// A refused handshake is treated like nothing listening: one connect failure line carrying
// Discord's close reason, then the worker ends.
TEST_F(DiscordPresenceTest, RefusedHandshakeIsOneConnectFailure) {
  FakeDiscordIpc fake(socket_path(), FakeDiscordIpc::Handshake::Refuse);
  auto handle = DiscordPresenceHandle::create(config_with_id());
  ASSERT_TRUE(wait_for_discord_lines(1));
  ASSERT_TRUE(eventually([&] { return !handle.send(Clear{}); }));
  EXPECT_THAT(discord_lines(),
              ElementsAre("[discord] failed to connect: Discord closed the connection: "
                          "Invalid Client ID"));
  EXPECT_EQ(fake.frames().size(), 1u);  // the handshake only
}

}  // namespace
}  // namespace services::discord
