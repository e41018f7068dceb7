#pragma once
// SHA-256 helpers and downloads accepted only when their digest matches.

#include <functional>
#include <string>
#include <string_view>

#include "common/bytes.hpp"
#include "common/result.hpp"
#include "update/http_client.hpp"

namespace vornek::update {

// 64 lower-case hexadecimal characters.
std::string sha256_hex(ByteView data);

// Same length and equal byte for byte, ASCII letters without regard to case.
bool hex_matches(std::string_view a, std::string_view b);

// Called on the downloading thread with a fraction from 0 to 1.
using ProgressFn = std::function<void(float)>;

// Downloads url whole into memory and returns it when its SHA-256 equals expected_sha256.
// Progress: a fraction per body piece when the length is known, then exactly one 1.0 at
// the end of the body. Failure texts begin with "download failed: ", "download read: ",
// "manifest gave no sha256" or "sha256 mismatch". Blocks; keeps no state.
Result<Bytes> download_verified(const std::string& url, std::string_view expected_sha256,
                                const ProgressFn& progress);
// The same with other client settings (tests give their own roots here).
Result<Bytes> download_verified(const std::string& url, std::string_view expected_sha256,
                                const ProgressFn& progress, const ClientSettings& settings);

}  // namespace vornek::update
