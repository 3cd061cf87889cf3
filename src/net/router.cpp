/*
 * Keeps the routes in a hash map by exact path, beside a list of paths whose positions are the
 * routes' indexes.
 */
#include "net/router.hpp"

namespace zeve::net {

Status Router::Handle(std::string path, Handler handler, RouteOptions options) {
  if (!handler) return Fail("route " + path + " has no handler", errc::kInvalid);
  if (routes_.contains(path)) {
    return Fail("route " + path + " is already registered", errc::kConflict);
  }
  // Copied before path is moved from below; the first route gets index 0.
  paths_.push_back(path);
  routes_.emplace(std::move(path),
                  Route{std::move(handler), std::move(options), paths_.size() - 1});
  return {};
}

Status Router::Add(RouteTable table) {
  for (RouteRow& row : table) {
    RouteOptions options{row.maxBody.bytes(), std::move(row.onBodyTooLarge), std::move(row.guard)};
    // Rows before the failing one stay registered.
    if (auto s = Handle(std::move(row.path), std::move(row.handler), std::move(options)); !s) {
      return s;
    }
  }
  return {};
}

const Route* Router::Find(std::string_view path) const {
  // The transparent hash looks the view up without building a string.
  auto it = routes_.find(path);
  return it == routes_.end() ? nullptr : &it->second;
}

}  // namespace zeve::net
