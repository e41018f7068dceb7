// The fifteen exported functions: each checks nothing itself beyond what it hands on, runs
// inside the fault boundary and maps to the driver's own functions.

#include "j2534/passthru.hpp"
#include "lib/boundary.hpp"
#include "lib/last_error.hpp"
#include "lib/open_close.hpp"

using namespace vornek::lib;

namespace {

unsigned long not_supported_yet(const char* function) {
    set_last_errorf("{} is not supported by this driver", function);
    return ERR_NOT_SUPPORTED;
}

}  // namespace

extern "C" {

unsigned long VORNEK_PTAPI PassThruOpen(void* pName, unsigned long* pDeviceID) {
    return guarded([&]() -> unsigned long {
        if (pDeviceID == nullptr) {
            set_last_error("pDeviceID is null");
            return ERR_NULL_PARAMETER;
        }
        std::uint32_t id = 0;
        const std::uint32_t st =
            open_device(static_cast<const char*>(pName), id, system_seams(), system_sources);
        if (st == STATUS_NOERROR) *pDeviceID = id;
        return st;
    });
}

unsigned long VORNEK_PTAPI PassThruClose(unsigned long DeviceID) {
    return guarded([&] { return close_device_call(host_id(DeviceID), system_seams()); });
}

unsigned long VORNEK_PTAPI VornekDeviceTarget(unsigned long DeviceID, char* pTarget,
                                              unsigned long TargetSize) {
    return guarded([&] { return device_target(host_id(DeviceID), pTarget, TargetSize); });
}

unsigned long VORNEK_PTAPI PassThruGetLastError(char* pErrorDescription) {
    return guarded_silent([&] {
        if (pErrorDescription == nullptr) return ERR_NULL_PARAMETER;
        copy_last_error(pErrorDescription);
        return STATUS_NOERROR;
    });
}

unsigned long VORNEK_PTAPI PassThruConnect(unsigned long, unsigned long, unsigned long,
                                           unsigned long, unsigned long*) {
    return guarded([] { return not_supported_yet("PassThruConnect"); });
}

unsigned long VORNEK_PTAPI PassThruDisconnect(unsigned long) {
    return guarded([] { return not_supported_yet("PassThruDisconnect"); });
}

unsigned long VORNEK_PTAPI PassThruReadMsgs(unsigned long, PASSTHRU_MSG*, unsigned long*,
                                            unsigned long) {
    return guarded([] { return not_supported_yet("PassThruReadMsgs"); });
}

unsigned long VORNEK_PTAPI PassThruWriteMsgs(unsigned long, PASSTHRU_MSG*, unsigned long*,
                                             unsigned long) {
    return guarded([] { return not_supported_yet("PassThruWriteMsgs"); });
}

unsigned long VORNEK_PTAPI PassThruStartPeriodicMsg(unsigned long, PASSTHRU_MSG*,
                                                    unsigned long*, unsigned long) {
    return guarded([] { return not_supported_yet("PassThruStartPeriodicMsg"); });
}

unsigned long VORNEK_PTAPI PassThruStopPeriodicMsg(unsigned long, unsigned long) {
    return guarded([] { return not_supported_yet("PassThruStopPeriodicMsg"); });
}

unsigned long VORNEK_PTAPI PassThruStartMsgFilter(unsigned long, unsigned long, PASSTHRU_MSG*,
                                                  PASSTHRU_MSG*, PASSTHRU_MSG*,
                                                  unsigned long*) {
    return guarded([] { return not_supported_yet("PassThruStartMsgFilter"); });
}

unsigned long VORNEK_PTAPI PassThruStopMsgFilter(unsigned long, unsigned long) {
    return guarded([] { return not_supported_yet("PassThruStopMsgFilter"); });
}

unsigned long VORNEK_PTAPI PassThruSetProgrammingVoltage(unsigned long, unsigned long,
                                                         unsigned long) {
    return guarded([] { return not_supported_yet("PassThruSetProgrammingVoltage"); });
}

unsigned long VORNEK_PTAPI PassThruReadVersion(unsigned long, char*, char*, char*) {
    return guarded([] { return not_supported_yet("PassThruReadVersion"); });
}

unsigned long VORNEK_PTAPI PassThruIoctl(unsigned long, unsigned long, void*, void*) {
    return guarded([] { return not_supported_yet("PassThruIoctl"); });
}

}  // extern "C"
