/*
 * A detached thread fetches the release manifest and hands an offer to the callback only when the
 * manifest's version is newer than the running one. Version, digest and signature are copied as
 * the manifest spells them, because the download rebuilds the signed text from them. A failed
 * request or an unusable manifest becomes an empty optional, and the callback is then not called.
 */
#include "update/update_check.hpp"

#include <chrono>
#include <thread>

#include "base/http_client.hpp"
#include "base/json.hpp"

namespace update {
namespace {

constexpr std::chrono::milliseconds kManifestTimeout{5'000};
constexpr std::size_t kMaxManifestBytes = 1u << 20;

std::optional<std::string> text_member(const base::Json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

namespace detail {

std::optional<UpdateOffer> _check_for_update(std::string_view current) {
  try {
    base::RequestOptions options;
    options.timeout = kManifestTimeout;
    options.max_body_bytes = kMaxManifestBytes;
    const auto response = base::HttpClient::get(VERSION_CHECK_URL(), {}, options);
    const auto manifest = base::parse_json(response.body);
    if (!manifest.is_object()) return std::nullopt;
    base::Json info = base::Json::object();
    // A missing or non-object member leaves info empty, so the version lookup below finds nothing
    // and no offer is made.
    if (auto it = manifest.find("scalping"); it != manifest.end() && it->is_object()) info = *it;
    const auto latest = text_member(info, "version");
    if (!latest || !_is_newer(*latest, current)) return std::nullopt;
    UpdateOffer offer;
    offer.latest_version = *latest;
    offer.question = _update_question(*latest, current, _change_lines(info, current));
    offer.sha256 = text_member(info, "sha256");
    offer.signature = text_member(info, "signature");
    return offer;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace detail

void start_update_check(std::function<void(UpdateOffer)> on_offer, std::string current) {
  // The closure owns its string, since the detached thread outlives this call and the check only
  // views it.
  std::thread([on_offer = std::move(on_offer), current = std::move(current)] {
    auto offer = detail::_check_for_update(current);
    base::HttpClient::close_thread_connection();
    if (offer && on_offer) on_offer(std::move(*offer));
  }).detach();
}

}  // namespace update
