#pragma once
// The update manifest: its records, the reader, and where and how it is fetched.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "update/http_client.hpp"

namespace vornek::update {

// The default of BootstrapImage::min_esp.
std::string default_min_esp();

struct InstallerRelease {
    std::string version;
    std::string url;
    std::string sha256;
    std::string notes;
};

struct FwImage {
    std::string version;
    std::string url;
    std::string sha256_cipher;
};

struct BootstrapImage {
    std::string version;
    std::string url;
    std::string sha256;
    std::string min_esp = default_min_esp();
};

struct Firmware {
    std::optional<FwImage> esp;
    std::optional<FwImage> stm32_field;
    std::optional<BootstrapImage> esp_bootstrap;
    std::string notes;
};

struct Announcement {
    std::string id;
    std::string title;
    std::string body;
    std::string severity;
    std::string date;
};

struct Manifest {
    std::optional<InstallerRelease> installer;
    std::optional<Firmware> firmware;
    std::vector<Announcement> announcements;
};

// Reads a whole manifest document. The error text is "{message} at line {n} column {n}",
// lines from 1, columns counting bytes.
Result<Manifest> parse_manifest(std::string_view text);

// VORNEK_OTA_URL exactly as set when it is valid Unicode, otherwise the built-in address.
std::string manifest_url();

// GETs and reads the manifest; blocks for the whole exchange. Failure texts begin with
// "fetch failed: ", "read failed: " or "bad manifest: ". Thread-safe.
Result<Manifest> fetch_manifest(const std::string& url);
// The same with other client settings (tests give their own roots here).
Result<Manifest> fetch_manifest(const std::string& url, const ClientSettings& settings);

}  // namespace vornek::update
