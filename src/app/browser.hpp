#pragma once
// Opening an address in the user's web browser: injected, so tests record the
// address instead of starting a browser. The same type the KakaoTalk linking takes.
#include "notify/authorization.hpp"

namespace app {

using BrowserOpener = notify::OpenBrowser;

}  // namespace app
