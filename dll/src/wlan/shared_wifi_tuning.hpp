#pragma once
// One set of saved PC WiFi settings shared by all devices open over the unit's access
// point: tuned when the first such device opens, put back when the last one closes,
// whatever the order of closing. Saving again at a second open would save the tuned
// values and lose the user's.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/wifi_api.hpp"
#include "wlan/wifi_tune.hpp"

namespace vornek::wlan {

// Thread-safe: devices may open and close on different threads. The WLAN and power calls
// run under this object's lock, so a put-back and a new tuning never interleave; call it
// with no registry or device lock held.
class SharedWifiTuning {
  public:
    // `api` must outlive this object.
    explicit SharedWifiTuning(platform::WifiApi& api);

    // Records that device `device_id` was opened over TCP. The first open of a series
    // tunes the PC and gives wifi_tune's warnings; every other open gives none.
    std::vector<std::string> device_opened(std::uint32_t device_id);

    // Forgets device `device_id` (one record of it; an unknown id does nothing). When it
    // was the last one, the settings are put back and wifi_restore's warnings are given;
    // otherwise none.
    std::vector<std::string> device_closed(std::uint32_t device_id);

  private:
    platform::WifiApi& api_;
    std::mutex mutex_;  // guards devices_ and restore_, and serialises the api calls
    std::vector<std::uint32_t> devices_;  // in opening order
    std::optional<WifiRestore> restore_;
};

// The process-wide instance on the system's WifiApi. Created on first use and never
// destroyed: settings of devices still open when the library unloads are not put back.
SharedWifiTuning& process_wifi_tuning();

}  // namespace vornek::wlan
