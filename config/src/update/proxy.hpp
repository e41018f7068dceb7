#pragma once
// Proxy choice from the environment.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vornek::update {

// The value of a variable, nothing when unset.
using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;

// The proxy in libcurl's form ("scheme://[user@]host:port") when value reads as an HTTP
// proxy or a SOCKS 4, 4a or 5 proxy; nothing otherwise. Without a scheme it is HTTP.
std::optional<std::string> proxy_address(std::string_view value);

// The first of ALL_PROXY, all_proxy, HTTPS_PROXY, https_proxy, HTTP_PROXY, http_proxy
// that is set and reads as a proxy; nothing means a direct connection.
std::optional<std::string> choose_proxy(const EnvLookup& lookup);

}  // namespace vornek::update
