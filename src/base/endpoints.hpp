#pragma once
// Base addresses of every outside service. Each has a compiled default and can
// be overridden without rebuilding through an environment variable (the
// simulator, the tests and maintainers use this), or in-process by set_endpoints.
#include <string>

namespace base {

struct Endpoints {
  std::string api_base;         // market-data API origin            MORU_API_BASE
  std::string listing_base;     // daily listing files host          MORU_LISTING_BASE
  std::string kakao_auth_base;  // Kakao authorization server        MORU_KAKAO_AUTH_BASE
  std::string kakao_api_base;   // Kakao API server                  MORU_KAKAO_API_BASE
  std::string maker_server;     // maker's web server (updates)      MORU_MAKER_SERVER
  std::string maker_site;       // maker's web site (message link)   MORU_MAKER_SITE
  std::string kakao_channel;    // maker's KakaoTalk channel         MORU_KAKAO_CHANNEL
  // Not an address, but overridden the same way: hex of the maker's Ed25519
  // release-signing public key (32 bytes). The compiled default is the build's
  // MORU_MAKER_PUBLIC_KEY cache value; the simulator and the tests use their
  // own key pair.                                                   MORU_MAKER_PUBLIC_KEY
  std::string maker_public_key;
  // Market-data WebSocket stream (wss:// only, except ws:// to loopback for
  // the simulator and the tests).                                  MORU_STREAM_BASE
  std::string stream_base;
};

// The compiled defaults.
Endpoints default_endpoints();

// The addresses in force (defaults overlaid by the environment on first use).
// Thread-safe; returns a copy. Trailing slashes are removed.
Endpoints endpoints();
void set_endpoints(Endpoints value);

}  // namespace base
