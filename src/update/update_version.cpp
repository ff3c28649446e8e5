/*
 * Builds the addresses of the manifest, archive and manual, and turns version texts and the
 * manifest into the words shown before an update. Comparison rests on _ver, which reduces a text
 * to its digit runs; _is_newer orders two such sequences, and _change_lines uses it to choose the
 * entries to list. Nothing is kept between calls.
 */
#include "update/update_version.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "base/endpoints.hpp"
#include "base/http_client.hpp"

namespace update {
namespace {

// The archive and manual paths hold Korean names: each segment percent-encoded.
std::string on_maker_server(std::string_view path) {
  std::string out = base::endpoints().maker_server;
  // Starting past the leading slash keeps it from becoming an empty segment. Slashes are added
  // outside the encoding, so they stay separators.
  std::size_t start = 1;
  while (start <= path.size()) {
    const auto slash = path.find('/', start);
    out += '/';
    // In the last segment slash is npos; npos - start still exceeds what is left, and substr stops
    // at the end of the path.
    out += base::HttpClient::percent_encode(path.substr(start, slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

}  // namespace

std::string VERSION_CHECK_URL() {
  return on_maker_server("/versions.json");
}
std::string UPDATE_ZIP_URL() {
  return on_maker_server("/downloads/모루새초단타.zip");
}
std::string UPDATE_MANUAL_URL() {
  return on_maker_server("/downloads/사용설명서.pdf");
}

namespace detail {

std::vector<std::uint64_t> _ver(std::optional<std::string_view> text) {
  std::vector<std::uint64_t> out;
  if (!text) return out;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  bool in_run = false;
  for (char ch : *text) {
    if (ch < '0' || ch > '9') {
      in_run = false;
      continue;
    }
    if (!in_run) out.push_back(0);
    in_run = true;
    std::uint64_t& v = out.back();
    const auto digit = static_cast<std::uint64_t>(ch - '0');
    // The bound is tested before multiplying, so the sum cannot wrap. Once at kMax, a run stays
    // there whatever digits follow.
    v = v > (kMax - digit) / 10 ? kMax : v * 10 + digit;
  }
  return out;
}

bool _is_newer(std::string_view candidate, std::string_view current) {
  const auto a = _ver(candidate);
  const auto b = _ver(current);
  // Asks whether current sorts before candidate, hence b first. 1.3.10 beats 1.3.9 because 10 > 9
  // as numbers; equal sequences give false.
  return std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end());
}

std::string _change_lines(const base::Json& info, std::string_view current, std::size_t limit) {
  std::vector<std::string> lines;
  const base::Json* changes = nullptr;
  if (info.is_object()) {
    auto it = info.find("changes");
    if (it != info.end() && it->is_array()) changes = &*it;
  }
  if (changes) {
    for (const auto& entry : *changes) {
      if (!entry.is_object()) continue;
      auto v = entry.find("v");
      if (v == entry.end() || !v->is_string()) continue;
      const std::string version = v->get<std::string>();
      // An entry whose "v" has no digits gives an empty sequence, which is greater than nothing,
      // so it is skipped.
      if (!_is_newer(version, current)) continue;
      auto t = entry.find("t");
      const std::string summary = t != entry.end() && t->is_string() ? t->get<std::string>() : "";
      lines.push_back(fmt::format("• v{}: {}", version, summary));
    }
  }
  if (lines.empty()) {
    if (info.is_object()) {
      auto notice = info.find("notice");
      if (notice != info.end() && notice->is_string()) return notice->get<std::string>();
    }
    return "";
  }
  std::string out = "[바뀐 내용]";
  for (std::size_t i = 0; i < lines.size() && i < limit; ++i) out += "\n" + lines[i];
  // With 8 newer entries and a limit of 6, six are listed and this line counts the other 2.
  if (lines.size() > limit) out += fmt::format("\n  …외 {}건", lines.size() - limit);
  return out;
}

std::string _update_question(std::string_view latest, std::string_view current,
                             std::string_view changes) {
  return fmt::format(
      "새 버전({})이 있습니다. (현재 버전: {})\n\n{}\n\n지금 자동으로 업데이트하시겠습니까?\n"
      "(설정·포지션 기록 등 기존 데이터는 그대로 유지됩니다)",
      latest, current, changes);
}

}  // namespace detail
}  // namespace update
