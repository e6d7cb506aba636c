/*
 * Runs a fake Discord IPC server on a Unix socket, with one background thread serving one
 * connection at a time. The thread accepts, reads length-prefixed frames, records each one and
 * replies according to the handshake mode and the switches the test sets. The test thread and
 * server share the frames, queued failures, flags and disconnect count under one mutex, and waits
 * use the condition variable. A byte on the wake pipe breaks the blocking poll so stop and drop
 * requests are seen. The destructor joins the thread before closing descriptors and removing the
 * socket file.
 */
#include "helpers/fake_discord_ipc.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace test_helpers {

namespace {

// Throws unless the path plus a terminating null fits in sun_path. The zeroed struct supplies that
// null, since memcpy copies only the characters.
sockaddr_un address_of(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.size() >= sizeof addr.sun_path) throw std::runtime_error("socket path too long");
  std::memcpy(addr.sun_path, text.data(), text.size());
  return addr;
}

int listen_on(const std::filesystem::path& path) {
  sockaddr_un addr = address_of(path);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, 4) != 0) {
    throw std::runtime_error(std::string("cannot listen on ") + path.string() + ": " +
                             std::strerror(errno));
  }
  return fd;
}

// Opcode and payload length each go out as four little-endian bytes, then the payload. Opcode 1
// with "{}" gives 01 00 00 00 02 00 00 00 followed by "{}".
std::string frame_bytes(std::uint32_t opcode, const std::string& payload) {
  std::string out;
  auto put = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  put(opcode);
  put(static_cast<std::uint32_t>(payload.size()));
  return out + payload;
}

// Caller guarantees four bytes exist at `at`; run checks the buffer size before each call.
std::uint32_t le32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= std::uint32_t(static_cast<unsigned char>(s[at + i])) << (8 * i);
  return v;
}

}  // namespace

// Binding creates the socket file, and closing the listener leaves the file with nobody accepting,
// so connecting to it is refused.
void make_stale_socket(const std::filesystem::path& path) {
  ::close(listen_on(path));
}

FakeDiscordIpc::FakeDiscordIpc(std::filesystem::path socket_path, Handshake handshake)
    : path_(std::move(socket_path)), handshake_(handshake) {
  listen_fd_ = listen_on(path_);
  if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  // Started last, because run polls both the listening socket and the wake pipe.
  thread_ = std::thread([this] { run(); });
}

FakeDiscordIpc::~FakeDiscordIpc() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex before the wake byte is written, so the loop sees it as soon as poll
    // returns.
    stop_ = true;
  }
  [[maybe_unused]] auto n = ::write(wake_[1], "x", 1);
  // Joined before the descriptors are closed, since the thread may still be polling them.
  thread_.join();
  ::close(listen_fd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
  std::error_code ec;
  std::filesystem::remove(path_, ec);
}

void FakeDiscordIpc::fail_next_command(std::string message) {
  std::lock_guard lock(mutex_);
  failures_.push_back(std::move(message));
}

void FakeDiscordIpc::stop_answering() {
  std::lock_guard lock(mutex_);
  silent_ = true;
}

void FakeDiscordIpc::send_noise_before_answers() {
  std::lock_guard lock(mutex_);
  noise_ = true;
}

void FakeDiscordIpc::drop_connection() {
  {
    std::lock_guard lock(mutex_);
    drop_ = true;
  }
  // The loop shuts the connection down on its next pass. The resulting zero-byte recv ends it and
  // counts a disconnect.
  [[maybe_unused]] auto n = ::write(wake_[1], "x", 1);
}

std::vector<ReceivedFrame> FakeDiscordIpc::frames() const {
  std::lock_guard lock(mutex_);
  return frames_;
}

bool FakeDiscordIpc::wait_for_frames(std::size_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // Returns whether the predicate holds when the wait ends; handle_frame and end_connection notify
  // changed_.
  return changed_.wait_for(lock, limit, [&] { return frames_.size() >= count; });
}

bool FakeDiscordIpc::wait_for_disconnect(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return disconnects_ > 0; });
}

void FakeDiscordIpc::reply(int fd, std::uint32_t opcode, const std::string& payload) {
  std::string bytes = frame_bytes(opcode, payload);
  // MSG_NOSIGNAL makes a vanished peer produce an error return instead of SIGPIPE, and the result
  // is ignored.
  [[maybe_unused]] auto n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

void FakeDiscordIpc::handle_frame(int fd, const ReceivedFrame& frame) {
  bool silent, noise;
  std::string failure;
  bool fail = false;
  {
    std::lock_guard lock(mutex_);
    // Recorded before deciding on an answer, so frames() includes handshakes, close frames and
    // commands received while silent.
    frames_.push_back(frame);
    changed_.notify_all();
    silent = silent_;
    noise = noise_;
    // Only opcode 1 frames consume queued failures, one per frame, oldest first.
    if (frame.opcode == 1 && !failures_.empty()) {
      failure = failures_.front();
      failures_.pop_front();
      fail = true;
    }
  }
  // The handshake gets only the reply chosen by handshake_, whatever the silent and noise switches
  // say.
  if (frame.opcode == 0) {
    switch (handshake_) {
      case Handshake::Ready:
        reply(
            fd, 1,
            R"({"cmd":"DISPATCH","data":{"v":1,"config":{},"user":{"id":"1","username":"tester"}},"evt":"READY","nonce":null})");
        break;
      case Handshake::Refuse:
        reply(fd, 2, R"({"code":4000,"message":"Invalid Client ID"})");
        break;
      case Handshake::Silent:
        break;
      case Handshake::Oversized: {
        std::string header = frame_bytes(1, "");
        header[4] = header[5] = header[6] = 0;
        header[7] = 0x40;  // 1 GiB announced, nothing sent
        [[maybe_unused]] auto n = ::send(fd, header.data(), header.size(), MSG_NOSIGNAL);
        break;
      }
    }
    return;
  }
  // Close frames and other opcodes get no reply. In silent mode, commands are recorded but not
  // answered.
  if (frame.opcode != 1 || silent) return;
  const auto& json = frame.json;
  // The answer echoes the command's nonce. A missing or non-string nonce gives an empty string.
  std::string nonce = json.is_object() && json.contains("nonce") && json["nonce"].is_string()
                          ? json["nonce"].get<std::string>()
                          : "";
  if (noise) {
    reply(fd, 3, R"({"ping":1})");
    reply(fd, 1, R"({"cmd":"SET_ACTIVITY","data":{},"evt":null,"nonce":"someone-else"})");
  }
  nlohmann::json answer;
  if (fail) {
    answer = {{"cmd", "SET_ACTIVITY"},
              {"evt", "ERROR"},
              {"data", {{"code", 4000}, {"message", failure}}},
              {"nonce", nonce}};
  } else {
    // On success the answer's data is the command's args.activity; it is null when either is
    // missing.
    nlohmann::json args =
        json.is_object() ? json.value("args", nlohmann::json::object()) : nlohmann::json::object();
    answer = {{"cmd", "SET_ACTIVITY"},
              {"evt", nullptr},
              {"data", args.value("activity", nlohmann::json())},
              {"nonce", nonce}};
  }
  reply(fd, 1, answer.dump());
}

void FakeDiscordIpc::run() {
  int conn = -1;
  std::string inbox;
  // Takes the mutex itself, so it must not be called while the mutex is held.
  auto end_connection = [&] {
    ::close(conn);
    conn = -1;
    inbox.clear();
    std::lock_guard lock(mutex_);
    ++disconnects_;
    changed_.notify_all();
  };
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stop_) break;
      // With no connection open, drop_ stays set and cuts the next accepted connection instead.
      if (drop_ && conn >= 0) {
        drop_ = false;
        ::shutdown(conn, SHUT_RDWR);
      }
    }
    // While a connection is open, the listener is not polled, so a second client waits in the
    // backlog until the first ends.
    pollfd fds[2] = {{wake_[0], POLLIN, 0}, {conn >= 0 ? conn : listen_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    // The wake pipe is checked first: it is drained and the loop restarts to re-read stop_ and
    // drop_.
    if (fds[0].revents & POLLIN) {
      char buf[16];
      [[maybe_unused]] auto n = ::read(wake_[0], buf, sizeof buf);
      continue;
    }
    if (conn < 0) {
      // A failed accept leaves conn at -1, and the next pass listens again.
      conn = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      continue;
    }
    char buf[4096];
    ssize_t n = ::recv(conn, buf, sizeof buf, 0);
    if (n <= 0) {
      end_connection();
      continue;
    }
    inbox.append(buf, static_cast<std::size_t>(n));
    bool closed = false;
    // Takes frames only while a whole one is buffered; a header announcing 5 bytes needs 13 in
    // inbox. A partial frame waits for the next recv.
    while (!closed && inbox.size() >= 8 && inbox.size() >= 8 + le32(inbox, 4)) {
      ReceivedFrame frame;
      frame.opcode = le32(inbox, 0);
      frame.payload = inbox.substr(8, le32(inbox, 4));
      inbox.erase(0, 8 + frame.payload.size());
      // Parsing without exceptions leaves json discarded when the payload is not JSON.
      frame.json = nlohmann::json::parse(frame.payload, nullptr, false);
      handle_frame(conn, frame);
      // A close frame from the client is recorded, then the connection ends and any bytes after it
      // are dropped.
      if (frame.opcode == 2) closed = true;
    }
    if (closed) end_connection();
  }
  // A connection still open at stop is closed without counting a disconnect.
  if (conn >= 0) ::close(conn);
}

}  // namespace test_helpers
