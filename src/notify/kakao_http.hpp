#pragma once
// Request options shared by every call to Kakao's servers.
#include <chrono>
#include <cstddef>

#include "base/http_client.hpp"

namespace notify::detail {

inline constexpr std::chrono::seconds kKakaoTimeout{10};
// Kakao's answers are a few hundred bytes; anything near this is not one.
inline constexpr std::size_t kMaxKakaoAnswerBytes = 1u << 20;

inline base::RequestOptions _kakao_request_options(base::Params headers = {}) {
  return {.headers = std::move(headers),
          .timeout = kKakaoTimeout,
          .max_body_bytes = kMaxKakaoAnswerBytes};
}

}  // namespace notify::detail
