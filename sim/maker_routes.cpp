// The maker's web server: version manifest, release archive and user manual.
#include <algorithm>
#include <regex>

#include "sim/api_envelope.hpp"
#include "sim/routes.hpp"
#include "sim/service_gate.hpp"

namespace sim {
namespace {

constexpr std::size_t kPiece = 262'144;

// Server::Get reads its path as a regular expression, so characters with a special meaning there
// are escaped first: "/a.zip" becomes "/a\.zip", and the dot no longer matches any other
// character.
std::string exact(const std::string& path) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(path, special, R"(\$&)");
}

// Streams a kept body in pieces, so a dropped-connection fault can cut it short.
void stream(httplib::Response& res, const std::string& body, const char* type) {
  // The library calls this provider after the route handler has returned. The lambda holds body by
  // reference, so the string must outlive the whole transfer.
  res.set_content_provider(body.size(), type,
                           [&body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             // One call sends at most kPiece bytes and the library calls again
                             // from the new offset: a body of 600,000 bytes goes out as 262,144,
                             // 262,144 and 75,712.
                             sink.write(body.data() + offset, std::min(length, kPiece));
                             return true;
                           });
}

}  // namespace

void add_maker_routes(httplib::Server& server, SimContext& c) {
  server.Get(exact(kManifestPath), [&c](const httplib::Request& req, httplib::Response& res) {
    if (!pass_gate(c, Service::Maker, "MAKER", req, res)) return;
    reply_json(res, c.release.manifest());
  });
  server.Get(exact(kArchivePath), [&c](const httplib::Request& req, httplib::Response& res) {
    if (!pass_gate(c, Service::Maker, "MAKER", req, res)) return;
    stream(res, c.release.archive(), "application/zip");
  });
  server.Get(exact(kManualPath), [&c](const httplib::Request& req, httplib::Response& res) {
    if (!pass_gate(c, Service::Maker, "MAKER", req, res)) return;
    stream(res, c.release.manual(), "application/pdf");
  });
}

}  // namespace sim
