// clang-format off
// windows.h first: the other two need its types.
#include <windows.h>
#include <powrprof.h>
#include <wlanapi.h>
// clang-format on

#include <cstddef>
#include <cstring>

#include "platform/wifi_api.hpp"

// The portable code reads the current-connection record at these offsets.
static_assert(sizeof(WLAN_CONNECTION_ATTRIBUTES) == 604);
// The connection state is the first field, so it can be read from the start of the raw bytes.
static_assert(offsetof(WLAN_CONNECTION_ATTRIBUTES, isState) == 0);
// The SSID follows two 4-byte enums and a profile name of 256 two-byte characters: 4 + 4 + 512 =
// 520.
static_assert(offsetof(WLAN_CONNECTION_ATTRIBUTES, wlanAssociationAttributes) +
                  offsetof(WLAN_ASSOCIATION_ATTRIBUTES, dot11Ssid) ==
              520);
// WlanInterface::state carries the raw enum value, so code without the Windows headers can compare
// it with 1.
static_assert(wlan_interface_state_connected == 1);

namespace vornek::platform {
namespace {

// Copies field by field, so neither type has to share its layout with the other; only the 8 bytes
// of Data4 are copied as a block.
GUID to_win(const Guid& g) {
    GUID out;
    out.Data1 = g.data1;
    out.Data2 = g.data2;
    out.Data3 = g.data3;
    std::memcpy(out.Data4, g.data4.data(), sizeof out.Data4);
    return out;
}

Guid from_win(const GUID& g) {
    Guid out;
    out.data1 = g.Data1;
    out.data2 = g.Data2;
    out.data3 = g.Data3;
    std::memcpy(out.data4.data(), g.Data4, out.data4.size());
    return out;
}

// Undoes the cast in wlan_open, where the HANDLE was stored as an integer of pointer size.
HANDLE to_handle(WlanHandle h) {
    return reinterpret_cast<HANDLE>(h);
}

// Gives null when the module has no export of that name. The cast is unchecked, so Fn must be the
// exact type of the named function, calling convention included.
template <class Fn>
Fn resolve(HMODULE module, const char* name) {
    // Through a plain function pointer type, which GCC accepts without a cast warning.
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// wlanapi.dll, loaded on first use: machines without the WLAN service may lack it.
struct WlanLibrary {
    // decltype takes each signature from the Windows header without calling the function, so these
    // lines add no link-time need for wlanapi.dll. This pointer also serves as the flag that
    // usable() tests.
    decltype(&::WlanOpenHandle) open = nullptr;
    decltype(&::WlanCloseHandle) close = nullptr;
    decltype(&::WlanEnumInterfaces) enumerate = nullptr;
    decltype(&::WlanQueryInterface) query = nullptr;
    decltype(&::WlanSetInterface) set = nullptr;
    // Lists and buffers that the WLAN service calls allocate have to go back through this
    // function, not through free or LocalFree.
    decltype(&::WlanFreeMemory) free_memory = nullptr;
    // Why loading failed; wlan_open returns it to the caller in place of a WLAN result.
    DWORD load_error = ERROR_SUCCESS;

    WlanLibrary() {
        // Only the system folder: a copy planted beside the host program is never loaded.
        HMODULE module = LoadLibraryExW(L"wlanapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (module == nullptr) {
            // Read at once, since a later system call may overwrite the thread's last error.
            load_error = GetLastError();
            return;
        }
        open = resolve<decltype(open)>(module, "WlanOpenHandle");
        close = resolve<decltype(close)>(module, "WlanCloseHandle");
        enumerate = resolve<decltype(enumerate)>(module, "WlanEnumInterfaces");
        query = resolve<decltype(query)>(module, "WlanQueryInterface");
        set = resolve<decltype(set)>(module, "WlanSetInterface");
        free_memory = resolve<decltype(free_memory)>(module, "WlanFreeMemory");
        // All or nothing: if a single export is missing, open is cleared and the whole library
        // counts as unusable. Other pointers may still be set then, so test usable() and not a
        // single pointer.
        if (!open || !close || !enumerate || !query || !set || !free_memory) {
            load_error = ERROR_PROC_NOT_FOUND;
            open = nullptr;
        }
    }

    bool usable() const { return open != nullptr; }
};

// The first call does the loading, and C++ guarantees one initialisation even when threads race. A
// failed load is remembered too: later calls see the same load_error and do not try again.
const WlanLibrary& wlan_library() {
    // Loaded once, never unloaded: open handles may outlive any caller.
    static const WlanLibrary* const library = new WlanLibrary();
    return *library;
}

class Win32WifiApi final : public WifiApi {
  public:
    // The scheme is filled only when the call succeeds and also returned a GUID. Success with a
    // null pointer gives code 0 and an empty scheme, so callers must test both.
    std::uint32_t get_active_scheme(std::optional<Guid>& scheme) override {
        scheme.reset();
        GUID* active = nullptr;
        const DWORD code = PowerGetActiveScheme(nullptr, &active);
        if (active != nullptr) {
            if (code == ERROR_SUCCESS) scheme = from_win(*active);
            // Windows allocates this GUID for the caller, who must release it with LocalFree; it
            // is freed here whatever the code was.
            LocalFree(active);
        }
        return code;
    }

    std::uint32_t read_ac_value(const Guid& scheme, const Guid& subgroup, const Guid& setting,
                                std::uint32_t& value) override {
        const GUID s = to_win(scheme), g = to_win(subgroup), p = to_win(setting);
        DWORD v = 0;
        const DWORD code = PowerReadACValueIndex(nullptr, &s, &g, &p, &v);
        // Assigned on failure as well, so the old content of value is lost and only the returned
        // code tells whether the number means anything.
        value = v;
        return code;
    }

    std::uint32_t read_dc_value(const Guid& scheme, const Guid& subgroup, const Guid& setting,
                                std::uint32_t& value) override {
        const GUID s = to_win(scheme), g = to_win(subgroup), p = to_win(setting);
        DWORD v = 0;
        const DWORD code = PowerReadDCValueIndex(nullptr, &s, &g, &p, &v);
        value = v;
        return code;
    }

    // Stores the value in the scheme only. For the active scheme Windows applies it once
    // set_active_scheme is called for that scheme again.
    std::uint32_t write_ac_value(const Guid& scheme, const Guid& subgroup, const Guid& setting,
                                 std::uint32_t value) override {
        const GUID s = to_win(scheme), g = to_win(subgroup), p = to_win(setting);
        return PowerWriteACValueIndex(nullptr, &s, &g, &p, value);
    }

    std::uint32_t write_dc_value(const Guid& scheme, const Guid& subgroup, const Guid& setting,
                                 std::uint32_t value) override {
        const GUID s = to_win(scheme), g = to_win(subgroup), p = to_win(setting);
        return PowerWriteDCValueIndex(nullptr, &s, &g, &p, value);
    }

    std::uint32_t set_active_scheme(const Guid& scheme) override {
        const GUID s = to_win(scheme);
        return PowerSetActiveScheme(nullptr, &s);
    }

    // A library that did not load is reported here with its own error, while the calls that take a
    // handle answer ERROR_INVALID_HANDLE. The negotiated version is dropped.
    std::uint32_t wlan_open(std::uint32_t client_version, WlanHandle& handle) override {
        handle = 0;
        const WlanLibrary& lib = wlan_library();
        if (!lib.usable()) return lib.load_error;
        DWORD negotiated = 0;
        HANDLE h = nullptr;
        const DWORD code = lib.open(client_version, nullptr, &negotiated, &h);
        // On failure handle keeps the 0 set above, which wlan_close ignores.
        if (code == ERROR_SUCCESS) handle = reinterpret_cast<WlanHandle>(h);
        return code;
    }

    void wlan_close(WlanHandle handle) override {
        const WlanLibrary& lib = wlan_library();
        if (lib.usable() && handle != 0) lib.close(to_handle(handle), nullptr);
    }

    // The result is empty after a failure, and also after a success with no adapters, so the code
    // has to be checked to tell them apart.
    std::uint32_t wlan_enum_interfaces(WlanHandle handle,
                                       std::vector<WlanInterface>& interfaces) override {
        interfaces.clear();
        const WlanLibrary& lib = wlan_library();
        if (!lib.usable()) return ERROR_INVALID_HANDLE;
        WLAN_INTERFACE_INFO_LIST* list = nullptr;
        const DWORD code = lib.enumerate(to_handle(handle), nullptr, &list);
        if (list == nullptr) return code;
        if (code == ERROR_SUCCESS) {
            const WLAN_INTERFACE_INFO* items = list->InterfaceInfo;
            for (DWORD i = 0; i < list->dwNumberOfItems; ++i) {
                interfaces.push_back({from_win(items[i].InterfaceGuid),
                                      static_cast<std::uint32_t>(items[i].isState)});
            }
        }
        // Reached on success and failure alike once a list exists; the entries were copied above,
        // so nothing points into it afterwards.
        lib.free_memory(list);
        return code;
    }

    // The opcode goes through unchecked, and data gets exactly the size bytes Windows reported.
    // Their number depends on the opcode, so a reader must check data.size() before using fixed
    // offsets.
    std::uint32_t wlan_query(WlanHandle handle, const Guid& interface_id, std::uint32_t opcode,
                             std::vector<std::uint8_t>& data) override {
        data.clear();
        const WlanLibrary& lib = wlan_library();
        if (!lib.usable()) return ERROR_INVALID_HANDLE;
        const GUID id = to_win(interface_id);
        DWORD size = 0;
        void* buffer = nullptr;
        WLAN_OPCODE_VALUE_TYPE type = wlan_opcode_value_type_invalid;
        const DWORD code = lib.query(to_handle(handle), &id, static_cast<WLAN_INTF_OPCODE>(opcode),
                                     nullptr, &size, &buffer, &type);
        if (buffer == nullptr) return code;
        if (code == ERROR_SUCCESS) {
            const auto* bytes = static_cast<const std::uint8_t*>(buffer);
            data.assign(bytes, bytes + size);
        }
        lib.free_memory(buffer);
        return code;
    }

    std::uint32_t wlan_set(WlanHandle handle, const Guid& interface_id, std::uint32_t opcode,
                           std::uint32_t value) override {
        const WlanLibrary& lib = wlan_library();
        if (!lib.usable()) return ERROR_INVALID_HANDLE;
        const GUID id = to_win(interface_id);
        // A local DWORD gives the call an address to read from and fixes the size passed at 4
        // bytes.
        DWORD v = value;
        return lib.set(to_handle(handle), &id, static_cast<WLAN_INTF_OPCODE>(opcode), sizeof v, &v,
                       nullptr);
    }
};

}  // namespace

WifiApi& system_wifi_api() {
    static Win32WifiApi* const api = new Win32WifiApi();
    return *api;
}

}  // namespace vornek::platform
