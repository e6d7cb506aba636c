// The file server: GET /files/<path> answers the file under the data directory;
// GET /redirect?to=URL answers 302 to URL.

#include <fstream>
#include <sstream>

#include <httplib.h>

#include "fake_network.hpp"

namespace fake_network {

namespace {

// Pictures must carry their own type or the page's <img> will not show an SVG.
const char* content_type_for(const std::filesystem::path& p) {
  static const std::map<std::string, const char*> types = {{".json", "application/json"},
                                                           {".png", "image/png"},
                                                           {".svg", "image/svg+xml"},
                                                           {".jpg", "image/jpeg"},
                                                           {".jpeg", "image/jpeg"},
                                                           {".txt", "text/plain"},
                                                           {".jar", "application/java-archive"}};
  const auto it = types.find(p.extension().string());
  return it == types.end() ? "application/octet-stream" : it->second;
}

}  // namespace

void serve_data_file(const FakeNetwork& net, std::string_view relative, httplib::Response& res) {
  const std::filesystem::path root = net.options().data_dir;
  const std::filesystem::path p = std::filesystem::path(relative).lexically_normal();
  const bool escapes = p.is_absolute() || p.empty() || *p.begin() == "..";
  std::ifstream in;
  if (!root.empty() && !escapes) in.open(root / p, std::ios::binary);
  if (!in || std::filesystem::is_directory(root / p)) {
    res.status = 404;
    return;
  }
  std::ostringstream data;
  data << in.rdbuf();
  res.set_content(data.str(), content_type_for(p));
}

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
    res.set_content(data.str(), content_type_for(p));
  });
  router.get("/redirect", [](const httplib::Request& req, httplib::Response& res) {
    res.set_redirect(req.get_param_value("to"), 302);
  });
}

}  // namespace fake_network
