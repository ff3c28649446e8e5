// The maker's web server: version manifest, release archive and user manual.
#include <string_view>

#include "sim/server/service_gate.hpp"
#include "sim/services/api_envelope.hpp"
#include "sim/services/routes.hpp"

namespace sim {
namespace {

// A route pattern that matches `path` literally.
std::string exact(const std::string& path) {
  std::string out;
  for (char ch : path) {
    // httplib reads a route as a regular expression, where a bare dot would match any character.
    // Each special character gets a backslash, so only the literal path matches.
    if (std::string_view(".^$|()[]{}*+?\\").find(ch) != std::string_view::npos) out += '\\';
    out += ch;
  }
  return out;
}

}  // namespace

// Each handler stops without writing anything itself when the gate returns false. The manifest and
// the archive route draw on the same c.release object, so the hash in the manifest is that of the
// bytes the archive route sends.
void add_maker_routes(httplib::Server& server, SimContext& c) {
  server.Get(exact(kManifestPath), [&c](const httplib::Request& req, httplib::Response& res) {
    if (!pass_gate(c, Service::Maker, "MAKER", req, res)) return;
    reply_json(res, c.release.manifest());
  });
  server.Get(exact(kArchivePath), [&c](const httplib::Request& req, httplib::Response& res) {
    if (!pass_gate(c, Service::Maker, "MAKER", req, res)) return;
    stream_body(res, c.release.archive(), "application/zip");
  });
  server.Get(exact(kManualPath), [&c](const httplib::Request& req, httplib::Response& res) {
    if (!pass_gate(c, Service::Maker, "MAKER", req, res)) return;
    stream_body(res, c.release.manual(), "application/pdf");
  });
}

}  // namespace sim
