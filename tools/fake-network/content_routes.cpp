// The network API's read-only content: the news list, the assemblies manifest, the
// server status and the optional-mod catalogue.
//
// Documents may name files of this server as "fake-network://files/..."; the prefix is
// replaced by the server's own address when the document is sent, since the port is
// only known once the server listens.

#include <httplib.h>

#include "fake_network.hpp"

namespace fake_network {

namespace {

constexpr std::string_view kSelfPrefix = "fake-network://";

std::string with_own_address(std::string text, const std::string& base) {
  for (auto at = text.find(kSelfPrefix); at != std::string::npos;
       at = text.find(kSelfPrefix, at + base.size() + 1)) {
    text.replace(at, kSelfPrefix.size(), base + "/");
  }
  return text;
}

void not_found(httplib::Response& res) {
  res.status = 404;
  res.set_content(R"({"detail":"Not Found"})", "application/json");
}

Json server(const std::string& name, const std::string& server_name, const std::string& port) {
  return {{"name", name},
          {"serverName", server_name},
          {"description", name + " server"},
          {"loader", "fabric"},
          {"minecraftVersion", "1.20.1"},
          {"version", "1.0.0"},
          {"imageUrl", nullptr},
          {"requiredRoleId", nullptr},
          {"manifestUrl", "fake-network://files/assemblies/" + server_name + "/manifest.json"},
          {"buildUrl", "fake-network://files/assemblies/" + server_name},
          {"onlineHost", "127.0.0.1"},
          {"onlinePort", port}};
}

Json mod(const std::string& id, const std::string& title, Json profiles) {
  return {{"id", id},
          {"title", title},
          {"description", title + " for the client"},
          {"category", "visual"},
          {"imageUrl", nullptr},
          {"profiles", std::move(profiles)},
          {"files", Json::array({{{"path", id + ".jar"},
                                  {"url", "fake-network://files/optional-mods/" + id + ".jar"},
                                  {"sha256", nullptr},
                                  {"size", nullptr}}})}};
}

}  // namespace

void seed_default_content(FakeNetwork& net) {
  net.set_document(FakeNetwork::kNewsPath,
                   Json::array({{{"id", 2},
                                 {"title", "Season two opens"},
                                 {"summary", "New lands and a fresh economy."},
                                 {"content", "The second season starts this weekend."},
                                 {"images", Json::array()},
                                 {"createdAt", "2026-11-02T18:00:00Z"}},
                                {{"id", 1},
                                 {"title", "Welcome to Tarnvel"},
                                 {"summary", "The launcher is ready."},
                                 {"content", nullptr},
                                 {"images", nullptr},
                                 {"createdAt", "2026-10-01T12:00:00Z"}}}));
  net.set_document(FakeNetwork::kAssembliesPath,
                   {{"items", Json::array({server("Survival", "survival", "25565"),
                                           server("Creative", "creative", "25566")})}});
  net.set_server_status("127.0.0.1", "25565",
                        {{"online", true}, {"players", {{"online", 12}, {"max", 100}}}});
  net.set_server_status("127.0.0.1", "25566", {{"online", false}});
  net.set_document(
      FakeNetwork::kOptionalModsPath,
      {{"items", Json::array({mod("minimap", "Minimap", nullptr),
                              mod("shaders", "Shaders", Json::array({"survival"})),
                              mod("worldedit", "WorldEdit", Json::array({"creative"}))})}});
}

void add_content_routes(Router& router, FakeNetwork& net) {
  for (const char* path :
       {FakeNetwork::kNewsPath, FakeNetwork::kAssembliesPath, FakeNetwork::kOptionalModsPath}) {
    router.get(path,
               [&net, p = std::string(path)](const httplib::Request&, httplib::Response& res) {
                 const auto doc = net.document(p);
                 if (!doc) return not_found(res);
                 res.set_content(with_own_address(doc->dump(), net.base_url()), "application/json");
               });
  }
  router.get(FakeNetwork::kServerStatusPath, [&net](const httplib::Request& req,
                                                    httplib::Response& res) {
    const auto doc = net.server_status(req.get_param_value("host"), req.get_param_value("port"));
    if (!doc) return not_found(res);
    res.set_content(doc->dump(), "application/json");
  });
}

}  // namespace fake_network
