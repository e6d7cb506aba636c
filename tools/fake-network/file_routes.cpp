// The file server: GET /files/<path> answers the file under the data directory;
// GET /redirect?to=URL answers 302 to URL.

#include <fstream>
#include <sstream>

#include <httplib.h>

#include "fake_network.hpp"

namespace fake_network {

void add_file_routes(Router& router, FakeNetwork& net) {
  router.get_prefix("/files/", [&net](const httplib::Request& req, httplib::Response& res) {
    const std::filesystem::path root = net.options().data_dir;
    const std::string rel = req.path.substr(std::string_view("/files/").size());
    const std::filesystem::path p = std::filesystem::path(rel).lexically_normal();
    const bool escapes = p.is_absolute() || p.empty() || *p.begin() == "..";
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
