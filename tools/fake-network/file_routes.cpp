// The file server: GET /files/<path> answers the file under the data directory;
// GET /redirect?to=URL answers 302 to URL.
//
// Files from kStreamFrom bytes up are streamed from disk instead of being loaded whole,
// so benchmarks can serve large files; the faults that rewrite a body (trickle, wrong or
// empty body, stall after the head) apply to the smaller files only.

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include <httplib.h>

#include "fake_network.hpp"

namespace fake_network {

namespace {

constexpr std::uintmax_t kStreamFrom = 8u << 20;
constexpr std::size_t kStreamPiece = 256u << 10;

}  // namespace

void add_file_routes(Router& router, FakeNetwork& net) {
  router.get_prefix("/files/", [&net](const httplib::Request& req, httplib::Response& res) {
    const std::filesystem::path root = net.options().data_dir;
    const std::string rel = req.path.substr(std::string_view("/files/").size());
    const std::filesystem::path p = std::filesystem::path(rel).lexically_normal();
    const bool escapes = p.is_absolute() || p.empty() || *p.begin() == "..";
    std::error_code ec;
    if (!root.empty() && !escapes && std::filesystem::is_regular_file(root / p, ec)) {
      const std::uintmax_t size = std::filesystem::file_size(root / p, ec);
      if (!ec && size >= kStreamFrom) {
        auto file = std::make_shared<std::ifstream>(root / p, std::ios::binary);
        res.set_content_provider(
            static_cast<std::size_t>(size), "application/octet-stream",
            [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
              std::vector<char> piece(std::min(length, kStreamPiece));
              file->seekg(static_cast<std::streamoff>(offset));
              file->read(piece.data(), static_cast<std::streamsize>(piece.size()));
              const auto n = file->gcount();
              return n > 0 && sink.write(piece.data(), static_cast<std::size_t>(n));
            });
        return;
      }
    }
    std::ifstream in;
    if (!root.empty() && !escapes) in.open(root / p, std::ios::binary);
    if (!in || std::filesystem::is_directory(root / p)) {
      res.status = 404;
      return;
    }
    std::ostringstream data;
    data << in.rdbuf();
    res.set_content(data.str(), "application/octet-stream");
  });
  router.get("/redirect", [](const httplib::Request& req, httplib::Response& res) {
    res.set_redirect(req.get_param_value("to"), 302);
  });
}

}  // namespace fake_network
