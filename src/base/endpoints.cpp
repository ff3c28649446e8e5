/*
 * Builds the set of service addresses once and hands out copies under a mutex. The first
 * endpoints() call lays environment values over the defaults. set_endpoints replaces the whole
 * set, and if it comes first the environment is never read.
 */
#include "base/endpoints.hpp"

#include <mutex>
#include <optional>

#include "base/platform.hpp"

#ifndef MORU_DEFAULT_MAKER_PUBLIC_KEY
#define MORU_DEFAULT_MAKER_PUBLIC_KEY ""
#endif

namespace base {
namespace {

std::mutex g_mutex;
std::optional<Endpoints> g_endpoints;

// Strips each trailing slash: "host//" becomes "host".
std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

void overlay(std::string& field, const char* variable) {
  // An empty variable counts as unset, so it cannot blank a default.
  if (auto v = platform::env_utf8(variable); v && !v->empty()) field = *v;
  field = trimmed(field);
}

}  // namespace

Endpoints default_endpoints() {
  // Filled by position: keep the order of the Endpoints members, since swapped strings would still
  // compile.
  return {
      "https://openapi.tossinvest.com",
      "https://raw.githubusercontent.com",
      "https://kauth.kakao.com",
      "https://kapi.kakao.com",
      // The maker's own addresses are supplied at release time.
      "https://updates.moruse.example",
      "https://www.moruse.example",
      "https://pf.kakao.com/_moruse",
      MORU_DEFAULT_MAKER_PUBLIC_KEY,
      "wss://openapi-ws.tossinvest.com/ws/v1",
  };
}

Endpoints endpoints() {
  std::lock_guard lock(g_mutex);
  // Runs once; later changes to the variables go unseen.
  if (!g_endpoints) {
    Endpoints e = default_endpoints();
    overlay(e.api_base, "MORU_API_BASE");
    overlay(e.listing_base, "MORU_LISTING_BASE");
    overlay(e.kakao_auth_base, "MORU_KAKAO_AUTH_BASE");
    overlay(e.kakao_api_base, "MORU_KAKAO_API_BASE");
    overlay(e.maker_server, "MORU_MAKER_SERVER");
    overlay(e.maker_site, "MORU_MAKER_SITE");
    overlay(e.kakao_channel, "MORU_KAKAO_CHANNEL");
    overlay(e.maker_public_key, "MORU_MAKER_PUBLIC_KEY");
    overlay(e.stream_base, "MORU_STREAM_BASE");
    g_endpoints = e;
  }
  return *g_endpoints;
}

void set_endpoints(Endpoints value) {
  std::lock_guard lock(g_mutex);
  // A new address field must be listed here too, or it keeps its trailing slashes.
  for (auto* f : {&value.api_base, &value.listing_base, &value.kakao_auth_base,
                  &value.kakao_api_base, &value.maker_server, &value.maker_site,
                  &value.kakao_channel, &value.maker_public_key, &value.stream_base})
    *f = trimmed(*f);
  g_endpoints = std::move(value);
}

}  // namespace base
