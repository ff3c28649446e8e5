/*
 * Holds the fault settings and decides, request by request, which fault to apply. Settings travel
 * as JSON: to_json writes them, and patched checks a partial object and lays it over a copy.
 * FaultInjector guards the current settings and its random stream with one mutex, so settings can
 * be replaced while requests are being decided. A decision is only returned; carrying out the
 * delay, hang or failure is left to the caller.
 */
#include "sim/server/faults.hpp"

#include <array>
#include <cmath>
#include <stdexcept>
#include <string>

namespace sim {
namespace {

using base::Json;

// These lists are what patched searches for a name. A new enumerator must be added here as well as
// to its name function, or patched refuses its name.
constexpr std::array<Service, 4> kServices = {Service::Api, Service::Listing, Service::Kakao,
                                              Service::Maker};
constexpr std::array<FailureKind, 4> kKinds = {
    FailureKind::ServerError, FailureKind::TooManyRequests, FailureKind::MalformedJson,
    FailureKind::DroppedConnection};

[[noreturn]] void bad(std::string_view member, std::string_view why) {
  throw std::invalid_argument(std::string(member) + ": " + std::string(why));
}

// The range test is written as a negation so that NaN, for which both comparisons are false, is
// refused too.
double share_of(const Json& v, std::string_view member) {
  if (!v.is_number() || !(v.get<double>() >= 0 && v.get<double>() <= 1))
    bad(member, "a number from 0 to 1 is expected");
  return v.get<double>();
}

bool flag_of(const Json& v, std::string_view member) {
  if (!v.is_boolean()) bad(member, "true or false is expected");
  return v.get<bool>();
}

// Compares as double, so 250.0 is accepted like 250 while 0.5 is refused, and the range is settled
// before the conversion to int.
int millis_of(const Json& v, std::string_view member) {
  if (!v.is_number() || v.get<double>() < 0 || v.get<double>() > 600'000 ||
      v.get<double>() != std::floor(v.get<double>()))
    bad(member, "a whole number of milliseconds from 0 to 600000 is expected");
  return v.get<int>();
}

// Finds the enumerator by comparing the text with the name function's result for each candidate,
// so reading and writing use the same spelling. A value that isn't a string skips the search and
// gets the same error, which lists the allowed names.
template <class T, std::size_t N, class Name>
T named(const Json& v, std::string_view member, const std::array<T, N>& all, Name name) {
  if (v.is_string())
    for (T t : all)
      if (name(t) == v.get<std::string>()) return t;
  std::string allowed;
  for (T t : all) allowed += (allowed.empty() ? "" : ", ") + std::string(name(t));
  bad(member, "each entry must be one of " + allowed);
}

}  // namespace

std::string_view service_name(Service s) {
  switch (s) {
    case Service::Api:
      return "api";
    case Service::Listing:
      return "listing";
    case Service::Kakao:
      return "kakao";
    case Service::Maker:
      return "maker";
  }
  return "api";
}

std::string_view failure_name(FailureKind k) {
  switch (k) {
    case FailureKind::ServerError:
      return "5xx";
    case FailureKind::TooManyRequests:
      return "429";
    case FailureKind::MalformedJson:
      return "malformed";
    case FailureKind::DroppedConnection:
      return "drop";
  }
  return "5xx";
}

// Uses the member and value names that patched reads, so the result can be handed back as a patch
// as long as fail_kinds isn't empty.
Json to_json(const FaultSettings& f) {
  Json j = Json::object();
  j["latency_ms"] = f.latency_ms;
  j["fail_rate"] = f.fail_rate;
  j["fail_kinds"] = Json::array();
  for (auto k : f.fail_kinds) j["fail_kinds"].push_back(failure_name(k));
  j["timeout_rate"] = f.timeout_rate;
  j["hang_ms"] = f.hang_ms;
  j["services"] = Json::array();
  for (auto s : f.services) j["services"].push_back(service_name(s));
  j["stream_drop_rate"] = f.stream_drop_rate;
  j["stream_stall"] = f.stream_stall;
  j["stream_edge_blocked"] = f.stream_edge_blocked;
  return j;
}

// Works on its own copy of the settings: if the third member is bad, the changes from the first
// two are thrown away with it and the caller's settings stay as they were.
FaultSettings patched(FaultSettings f, const Json& patch) {
  if (!patch.is_object()) throw std::invalid_argument("a JSON object is expected");
  for (const auto& [member, v] : patch.items()) {
    if (member == "latency_ms") {
      f.latency_ms = millis_of(v, member);
    } else if (member == "fail_rate") {
      f.fail_rate = share_of(v, member);
    } else if (member == "timeout_rate") {
      f.timeout_rate = share_of(v, member);
    } else if (member == "hang_ms") {
      f.hang_ms = millis_of(v, member);
    } else if (member == "fail_kinds") {
      if (!v.is_array() || v.empty()) bad(member, "a non-empty list is expected");
      f.fail_kinds.clear();
      // Duplicates are kept and shift the draw in decide: 5xx, 5xx, 429 fills two of the three
      // slots with server errors. The services below form a set, where duplicates collapse.
      for (const auto& e : v) f.fail_kinds.push_back(named(e, member, kKinds, failure_name));
    } else if (member == "services") {
      // Unlike fail_kinds, an empty list is accepted here; decide then returns no fault for any
      // service.
      if (!v.is_array()) bad(member, "a list is expected");
      f.services.clear();
      for (const auto& e : v) f.services.insert(named(e, member, kServices, service_name));
    } else if (member == "stream_drop_rate") {
      f.stream_drop_rate = share_of(v, member);
    } else if (member == "stream_stall") {
      f.stream_stall = flag_of(v, member);
    } else if (member == "stream_edge_blocked") {
      f.stream_edge_blocked = flag_of(v, member);
    } else {
      bad(member, "unknown member");
    }
  }
  return f;
}

FaultInjector::FaultInjector(std::uint64_t seed, FaultSettings settings)
    : settings_(std::move(settings)),
      stream_(key_of(seed, static_cast<std::uint64_t>(Purpose::Faults))) {}

FaultSettings FaultInjector::settings() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

void FaultInjector::set(FaultSettings settings) {
  std::lock_guard lock(mutex_);
  settings_ = std::move(settings);
}

// The lock covers the draws as well as the settings, so concurrent requests take their numbers
// from the stream one after another.
FaultDecision FaultInjector::decide(Service service) {
  std::lock_guard lock(mutex_);
  FaultDecision d;
  // Returns before any draw, so requests to services outside the set don't shift the faults the
  // others meet.
  if (!settings_.services.contains(service)) return d;
  d.latency = std::chrono::milliseconds(settings_.latency_ms);
  // A hang rules out a failure, so fail_rate applies only to the remaining requests: with
  // timeout_rate 0.2 and fail_rate 0.5, about 0.8 * 0.5 = 0.4 of them fail. A rate of 0 skips its
  // draw.
  if (settings_.timeout_rate > 0 && stream_.chance(settings_.timeout_rate)) {
    d.hang = true;
    d.hang_for = std::chrono::milliseconds(settings_.hang_ms);
  } else if (settings_.fail_rate > 0 && stream_.chance(settings_.fail_rate) &&
             !settings_.fail_kinds.empty()) {
    d.failure = settings_.fail_kinds[static_cast<std::size_t>(
        stream_.below(static_cast<int>(settings_.fail_kinds.size())))];
  }
  return d;
}

}  // namespace sim
