#pragma once
// A refused or unusable answer from Kakao, or a missing setting. Its text is
// shown to the user and never holds a token or a secret.
#include <stdexcept>

namespace notify {

class KakaoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Kakao refused the stored tokens themselves (an expired or revoked refresh
// token): nothing but a new first-time authorization mends it.
class KakaoLinkRefused : public KakaoError {
 public:
  using KakaoError::KakaoError;
};

}  // namespace notify
