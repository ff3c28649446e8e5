#pragma once
// Common ground of the market-data client tests: the fake market-data API on
// loopback with its token endpoint, credentials in a temporary program folder
// and per-user folder.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/locations.hpp"
#include "base/time.hpp"
#include "support/fake_market.hpp"
#include "support/fake_server.hpp"
#include "support/scoped_endpoints.hpp"
#include "support/temp_dir.hpp"

namespace market_test {

using TempFolder = test_support::TempDir;

void write_text(const std::filesystem::path& path, const std::string& text);
std::string read_text(const std::filesystem::path& path);

// 2026-03-25 09:30:00 KST: where a test's hand-moved token clock starts.
inline const base::Instant kClockStart{std::chrono::seconds(1'774'398'600)};

class MarketTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::filesystem::path program_dir() const { return folder_.path() / "program"; }
  std::filesystem::path local_dir() const { return folder_.path() / "local"; }

  TempFolder folder_;
  test_support::FakeServer server_;
  test_support::ScopedEndpoints endpoints_;
  test_support::FakeMarketApi market_{server_};

 private:
  base::Locations saved_locations_;
};

}  // namespace market_test
