// The fixture assembly: GET below /builds/fixture/ answers its manifests, version
// metadata, asset index and files (see manifest_fixture.hpp); anything else there is 404.

#include <httplib.h>

#include "fake_network.hpp"
#include "manifest_fixture.hpp"

namespace fake_network {

void add_manifest_routes(Router& router, FakeNetwork& net) {
  router.get_prefix(std::string(fixture::kBuildPath) + "/", [&net](const httplib::Request& req,
                                                                   httplib::Response& res) {
    const auto body = fixture::manifest_fixture().body_for(req.path, net.base_url());
    if (!body) {
      res.status = 404;
      res.set_content(R"({"detail":"Not Found"})", "application/json");
      return;
    }
    const bool document = req.path.ends_with(".json") || req.path.ends_with(".tvl");
    res.set_content(*body, document ? "application/json" : "application/octet-stream");
  });
}

}  // namespace fake_network
