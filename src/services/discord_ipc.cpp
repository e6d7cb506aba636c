/*
 * Speaks Discord's local IPC protocol over a nonblocking Unix socket: it encodes and decodes
 * length-prefixed frames, tries the candidate socket paths in order, and runs the handshake before
 * any command. Each operation sets one deadline, options_.timeout from its start, that covers all
 * of its writes and reads, and waits with poll until that deadline. Bytes that arrive ahead of a
 * complete frame stay in inbox_ between calls. Each command carries a fresh random nonce, and read
 * frames are matched to it, so answers to earlier timed-out commands are skipped. Write failures,
 * read errors and a peer close call disconnect(), after which every call fails with "not
 * connected".
 */
#include "services/discord_ipc.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "support/text.hpp"
#include "support/json/access.hpp"

namespace services::discord {

namespace fs = std::filesystem;
using support::Error;
using support::Result;
using support::Status;
using support::json::Json;
using support::json::string_member;

namespace {

constexpr std::size_t kHeaderSize = 8;

void put_le32(std::string& out, std::uint32_t v) {
  // Least significant byte first: 0x01020304 becomes the bytes 04 03 02 01.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

std::uint32_t get_le32(std::string_view in) {
  std::uint32_t v = 0;
  // Reads the first four bytes of in; callers call it only once inbox_ holds a full 8-byte header.
  for (int i = 0; i < 4; ++i) v |= std::uint32_t(static_cast<unsigned char>(in[i])) << (8 * i);
  return v;
}

// Milliseconds left until `deadline` for poll(), rounded up so a wait never ends early.
int poll_timeout(std::chrono::steady_clock::time_point deadline) {
  auto left = deadline - std::chrono::steady_clock::now();
  // An expired deadline gives 0, so poll returns at once and the caller reports a timeout.
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  // Rounds up, e.g. 1.2 ms left waits 2 ms; the cap of 1<<30 keeps the count inside an int.
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<long long>(ms, 1 << 30));
}


// The message of an "ERROR" answer: {"evt":"ERROR","data":{"code":…,"message":…}}.
std::optional<std::string> error_message(const Json& answer) {
  if (!answer.is_object()) return std::nullopt;
  auto it = answer.find("data");
  if (it == answer.end()) return std::nullopt;
  return string_member(*it, "message");
}

// Discord's close frame carries {"code":…,"message":…}.
Error closed_by_peer(std::string_view payload) {
  auto parsed = support::json::parse(payload);
  if (parsed.ok()) {
    // A payload that is not JSON, or has no string "message", falls back to the generic error
    // below.
    if (auto message = string_member(*parsed, "message")) {
      return Error(fmt::format("Discord closed the connection: {}", *message));
    }
  }
  return Error("Discord closed the connection");
}

// Connects to one socket path; -1 with errno set when nothing accepts there.
int connect_unix(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // sun_path must also hold the terminating NUL, which the zero-initialised addr supplies.
  if (text.size() >= sizeof addr.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(addr.sun_path, text.data(), text.size());
  // Nonblocking, so later sends and reads wait through poll with a deadline instead of blocking
  // without limit.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  // A Unix stream connect completes at once or fails at once (EAGAIN: backlog full).
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    // close() may change errno, so the connect error is saved and restored for the caller.
    int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

}  // namespace

// e.g. opcode 1 with the 2-byte payload "{}" gives 10 bytes: 01 00 00 00, 02 00 00 00, then the
// payload.
std::string encode_frame(std::uint32_t opcode, std::string_view payload) {
  std::string out;
  out.reserve(kHeaderSize + payload.size());
  put_le32(out, opcode);
  put_le32(out, static_cast<std::uint32_t>(payload.size()));
  out.append(payload);
  return out;
}

std::vector<fs::path> ipc_socket_candidates() {
  std::vector<fs::path> dirs;
  for (const char* variable : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] != '\0') dirs.emplace_back(value);
  }
  dirs.emplace_back("/tmp");

  std::vector<fs::path> seen;
  std::vector<fs::path> out;
  for (const auto& dir : dirs) {
    fs::path normal = dir.lexically_normal();
    // A trailing slash leaves an empty filename: TMPDIR="/tmp/" normalises to "/tmp/", becomes
    // "/tmp", and is then skipped as a duplicate of the fixed /tmp entry.
    if (normal.has_filename() == false) normal = normal.parent_path();
    if (std::find(seen.begin(), seen.end(), normal) != seen.end()) continue;
    seen.push_back(normal);
    // Ten names per distinct directory, so at most 30 candidates in the order the directories were
    // added.
    for (int i = 0; i < 10; ++i) out.push_back(normal / fmt::format("discord-ipc-{}", i));
  }
  return out;
}

Result<DiscordIpcClient> DiscordIpcClient::create(std::string client_id, IpcOptions options) {
  if (client_id.empty() || !support::text::is_valid_utf8(client_id)) {
    return Error("the Discord client id is empty or not valid UTF-8");
  }
  return DiscordIpcClient(std::move(client_id), options);
}

DiscordIpcClient::DiscordIpcClient(std::string client_id, IpcOptions options)
    : client_id_(std::move(client_id)), options_(options), nonce_random_(std::random_device{}()) {}

// The moved-from client gets fd -1, so its destructor does not close the socket that now belongs
// here.
DiscordIpcClient::DiscordIpcClient(DiscordIpcClient&& other) noexcept
    : client_id_(std::move(other.client_id_)),
      options_(other.options_),
      fd_(std::exchange(other.fd_, -1)),
      inbox_(std::move(other.inbox_)),
      nonce_random_(other.nonce_random_) {}

DiscordIpcClient& DiscordIpcClient::operator=(DiscordIpcClient&& other) noexcept {
  if (this != &other) {
    // Closes this client's own socket first so it is not leaked when replaced.
    disconnect();
    client_id_ = std::move(other.client_id_);
    options_ = other.options_;
    fd_ = std::exchange(other.fd_, -1);
    inbox_ = std::move(other.inbox_);
    nonce_random_ = other.nonce_random_;
  }
  return *this;
}

DiscordIpcClient::~DiscordIpcClient() {
  disconnect();
}

// Clearing inbox_ keeps leftover bytes of a dropped connection from being read as frames of the
// next.
void DiscordIpcClient::disconnect() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  inbox_.clear();
}

Status DiscordIpcClient::connect() {
  // Any previous connection is dropped, so calling connect again starts fresh.
  disconnect();
  std::vector<std::string> dirs;
  for (const auto& path : ipc_socket_candidates()) {
    int fd = connect_unix(path);
    if (fd >= 0) {
      fd_ = fd;
      break;
    }
    // Each failing directory is recorded once, only for the error message.
    std::string dir = path.parent_path().string();
    if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) dirs.push_back(dir);
  }
  if (fd_ < 0) {
    return Error(
        fmt::format("no Discord IPC socket is accepting connections in {}", fmt::join(dirs, ", ")));
  }

  // A connection whose handshake failed is of no use: drop it whatever went wrong.
  Status st = handshake();
  if (!st.ok()) disconnect();
  return st;
}

Status DiscordIpcClient::handshake() {
  // One deadline covers the hello and every frame read until READY or ERROR.
  const auto deadline = Clock::now() + options_.timeout;
  Json hello = {{"v", 1}, {"client_id", client_id_}};
  TRY_VOID(write_frame(Opcode::Handshake, support::json::dump_compact(hello), deadline));
  for (;;) {
    TRY(IpcFrame frame, read_frame(deadline));
    if (frame.opcode == static_cast<std::uint32_t>(Opcode::Frame)) {
      auto parsed = support::json::parse(frame.payload);
      // Frames that are not JSON, or carry another event, are skipped while waiting.
      if (!parsed.ok()) continue;
      auto evt = string_member(*parsed, "evt");
      if (evt == "READY") return {};
      if (evt == "ERROR") {
        return Error(error_message(*parsed).value_or("Discord refused the handshake"));
      }
      continue;
    }
    // Non-Frame opcodes: a close ends the handshake with an error, a ping is answered, others are
    // ignored.
    TRY_VOID(handle_other_frame(frame, deadline));
  }
}

Status DiscordIpcClient::set_activity(const Json& activity) {
  return send_command({{"pid", static_cast<std::int64_t>(::getpid())}, {"activity", activity}});
}

Status DiscordIpcClient::clear_activity() {
  return send_command({{"pid", static_cast<std::int64_t>(::getpid())}});
}

Status DiscordIpcClient::close() {
  // Not connected: nothing is sent and the result is success.
  if (fd_ < 0) return {};
  Status st = write_frame(Opcode::Close, "{}", Clock::now() + options_.timeout);
  // The connection is dropped whether or not the close frame was written.
  disconnect();
  return st;
}

Status DiscordIpcClient::send_command(const Json& args) {
  if (fd_ < 0) return Error("not connected to Discord");
  // A new nonce per command ties the answer to this command alone.
  const std::string nonce = next_nonce();
  Json command = {{"cmd", "SET_ACTIVITY"}, {"args", args}, {"nonce", nonce}};
  const auto deadline = Clock::now() + options_.timeout;
  TRY_VOID(write_frame(Opcode::Frame, support::json::dump_compact(command), deadline));
  for (;;) {
    TRY(IpcFrame frame, read_frame(deadline));
    if (frame.opcode == static_cast<std::uint32_t>(Opcode::Frame)) {
      auto parsed = support::json::parse(frame.payload);
      // Answers to earlier commands that timed out carry their own nonce: pass them over.
      if (!parsed.ok() || string_member(*parsed, "nonce") != nonce) continue;
      if (string_member(*parsed, "evt") == "ERROR") {
        return Error(error_message(*parsed).value_or("Discord answered with an error"));
      }
      // Any answer with the matching nonce that is not an ERROR counts as success.
      return {};
    }
    TRY_VOID(handle_other_frame(frame, deadline));
  }
}

Status DiscordIpcClient::handle_other_frame(const IpcFrame& frame, Clock::time_point deadline) {
  // Opcode values outside the enum reach default and are ignored.
  switch (static_cast<Opcode>(frame.opcode)) {
    case Opcode::Close: {
      Error error = closed_by_peer(frame.payload);
      disconnect();
      return error;
    }
    case Opcode::Ping:
      // The pong echoes the ping's payload and shares the caller's deadline.
      return write_frame(Opcode::Pong, frame.payload, deadline);
    default:
      return {};
  }
}

Status DiscordIpcClient::write_frame(Opcode opcode, std::string_view payload,
                                     Clock::time_point deadline) {
  if (fd_ < 0) return Error("not connected to Discord");
  const std::string bytes = encode_frame(static_cast<std::uint32_t>(opcode), payload);
  std::size_t sent = 0;
  // send may take only part of the buffer; the loop resumes from the first byte not yet sent.
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL: a peer that went away must give an error, not kill the process.
    ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    // A signal interrupted the send before it moved data; retry at once.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd_, POLLOUT, 0};
      // Waits for room in the socket buffer until the deadline.
      int ready = ::poll(&p, 1, poll_timeout(deadline));
      if (ready == 0) {
        // A half-written frame leaves the stream unusable.
        disconnect();
        return Error("timed out writing to Discord");
      }
      // An interrupted poll falls through to continue and simply retries.
      if (ready < 0 && errno != EINTR) {
        Error error = Error::from_errno(errno).context("failed to write to Discord");
        disconnect();
        return error;
      }
      continue;
    }
    Error error = Error::from_errno(errno).context("failed to write to Discord");
    disconnect();
    return error;
  }
  return {};
}

Result<IpcFrame> DiscordIpcClient::read_frame(Clock::time_point deadline) {
  for (;;) {
    if (fd_ < 0) return Error("not connected to Discord");
    if (inbox_.size() >= kHeaderSize) {
      const std::uint32_t opcode = get_le32(inbox_);
      const std::uint32_t length = get_le32(std::string_view(inbox_).substr(4));
      // Checked before waiting for the payload: with the default limit of 1,048,576, a header
      // announcing 2,000,000 bytes disconnects at once instead of buffering.
      if (length > options_.max_frame_size) {
        disconnect();
        return Error(fmt::format("Discord sent a frame of {} bytes, more than the {} allowed",
                                 length, options_.max_frame_size));
      }
      // Bytes beyond this frame stay in inbox_ for the next call.
      if (inbox_.size() >= kHeaderSize + length) {
        IpcFrame frame{opcode, inbox_.substr(kHeaderSize, length)};
        inbox_.erase(0, kHeaderSize + length);
        return frame;
      }
    }
    pollfd p{fd_, POLLIN, 0};
    int ready = ::poll(&p, 1, poll_timeout(deadline));
    // A read timeout keeps the connection and the buffered bytes, so a late answer is read later
    // and skipped by its nonce.
    if (ready == 0) return Error("timed out waiting for an answer from Discord");
    if (ready < 0) {
      if (errno == EINTR) continue;
      Error error = Error::from_errno(errno).context("failed to read from Discord");
      disconnect();
      return error;
    }
    char buffer[4096];
    // Reads up to 4096 bytes per pass; the loop repeats until a whole frame is buffered.
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n > 0) {
      inbox_.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      disconnect();
      return Error("Discord closed the connection");
    } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      Error error = Error::from_errno(errno).context("failed to read from Discord");
      disconnect();
      return error;
    }
  }
}

std::string DiscordIpcClient::next_nonce() {
  // A random version-4 UUID, the form Discord's own clients use.
  std::uint64_t hi = nonce_random_();
  std::uint64_t lo = nonce_random_();
  // Sets bits 12 to 15 of hi to 4, the UUID version digit that starts the third group.
  hi = (hi & ~0xF000ull) | 0x4000ull;
  // Sets the top two bits of lo to binary 10, so the fourth group starts with 8, 9, a or b.
  lo = (lo & ~(0xC000ull << 48)) | (0x8000ull << 48);
  // Groups of 8, 4, 4, 4 and 12 hex digits taken from the two 64-bit halves.
  return fmt::format("{:08x}-{:04x}-{:04x}-{:04x}-{:012x}", hi >> 32, (hi >> 16) & 0xFFFF,
                     hi & 0xFFFF, lo >> 48, lo & 0xFFFFFFFFFFFFull);
}

}  // namespace services::discord
