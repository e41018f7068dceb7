#include "wlan/shared_wifi_tuning.hpp"

#include <algorithm>
#include <utility>

namespace vornek::wlan {

SharedWifiTuning::SharedWifiTuning(platform::WifiApi& api) : api_(api) {}

std::vector<std::string> SharedWifiTuning::device_opened(std::uint32_t device_id) {
    std::lock_guard lock(mutex_);
    // Reserved first, so a tuning is never left without the device that owns it.
    devices_.reserve(devices_.size() + 1);
    std::vector<std::string> warnings;
    if (devices_.empty()) {
        WifiTuning tuning = wifi_tune(api_);
        warnings = std::move(tuning.warnings);
        restore_ = std::move(tuning.restore);
    }
    devices_.push_back(device_id);
    return warnings;
}

std::vector<std::string> SharedWifiTuning::device_closed(std::uint32_t device_id) {
    std::lock_guard lock(mutex_);
    const auto it = std::find(devices_.begin(), devices_.end(), device_id);
    if (it == devices_.end()) return {};
    devices_.erase(it);
    if (!devices_.empty() || !restore_) return {};
    std::vector<std::string> warnings = wifi_restore(*restore_);
    // Closes the WLAN handle.
    restore_.reset();
    return warnings;
}

SharedWifiTuning& process_wifi_tuning() {
    // Never destroyed, so nothing is put back while the library unloads.
    static SharedWifiTuning* const instance = new SharedWifiTuning(platform::system_wifi_api());
    return *instance;
}

}  // namespace vornek::wlan
