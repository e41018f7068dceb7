// The fifteen exported functions: each runs inside the fault boundary and hands its
// arguments to the driver's own functions.

#include "j2534/passthru.hpp"
#include "lib/boundary.hpp"
#include "lib/channels.hpp"
#include "lib/last_error.hpp"
#include "lib/open_close.hpp"
#include "lib/requests.hpp"

using namespace vornek::lib;

extern "C" {

// The handle is collected in a local id and copied out on STATUS_NOERROR, so a failed open leaves
// the host's variable as it was. The null check runs first because the host could not close a
// device whose handle it never received.
unsigned long VORNEK_PTAPI PassThruOpen(void* pName, unsigned long* pDeviceID) {
    // The return type is spelled out because a lambda that deduces it needs the same type in each
    // return, and st is a std::uint32_t.
    return guarded([&]() -> unsigned long {
        if (pDeviceID == nullptr) {
            set_last_error("pDeviceID is null");
            return ERR_NULL_PARAMETER;
        }
        std::uint32_t id = 0;
        // system_sources goes in uncalled, which leaves it to the link selection whether the
        // environment and the config file are read.
        const std::uint32_t st =
            open_device(static_cast<const char*>(pName), id, system_seams(), system_sources);
        if (st == STATUS_NOERROR) *pDeviceID = id;
        return st;
    });
}

unsigned long VORNEK_PTAPI PassThruClose(unsigned long DeviceID) {
    // Same seams as in PassThruOpen, so WiFi tuning begun there is ended through the matching
    // callback.
    return guarded([&] { return close_device_call(host_id(DeviceID), system_seams()); });
}

unsigned long VORNEK_PTAPI VornekDeviceTarget(unsigned long DeviceID, char* pTarget,
                                              unsigned long TargetSize) {
    // TargetSize counts the closing NUL: with 8, at most 7 bytes of target text are copied.
    return guarded([&] { return device_target(host_id(DeviceID), pTarget, TargetSize); });
}

unsigned long VORNEK_PTAPI PassThruGetLastError(char* pErrorDescription) {
    return guarded_silent([&] {
        // No text is stored for a null pointer, so the earlier error can still be fetched with a
        // valid buffer. That buffer must hold 80 bytes: 79 of text and the NUL.
        if (pErrorDescription == nullptr) return ERR_NULL_PARAMETER;
        copy_last_error(pErrorDescription);
        return STATUS_NOERROR;
    });
}

unsigned long VORNEK_PTAPI PassThruConnect(unsigned long DeviceID, unsigned long ProtocolID,
                                           unsigned long Flags, unsigned long BaudRate,
                                           unsigned long* pChannelID) {
    return guarded([&] {
        // Of these arguments only the device handle goes through host_id; protocol, flags and baud
        // rate keep the host's unsigned long width.
        return connect_channel(host_id(DeviceID), ProtocolID, Flags, BaudRate, pChannelID);
    });
}

unsigned long VORNEK_PTAPI PassThruDisconnect(unsigned long ChannelID) {
    return guarded([&] { return disconnect_channel(host_id(ChannelID)); });
}

unsigned long VORNEK_PTAPI PassThruReadMsgs(unsigned long ChannelID, PASSTHRU_MSG* pMsg,
                                            unsigned long* pNumMsgs, unsigned long Timeout) {
    return guarded([&] { return read_msgs(host_id(ChannelID), pMsg, pNumMsgs, Timeout); });
}

unsigned long VORNEK_PTAPI PassThruWriteMsgs(unsigned long ChannelID, PASSTHRU_MSG* pMsg,
                                             unsigned long* pNumMsgs, unsigned long Timeout) {
    return guarded([&] { return write_msgs(host_id(ChannelID), pMsg, pNumMsgs, Timeout); });
}

unsigned long VORNEK_PTAPI PassThruStartPeriodicMsg(unsigned long ChannelID, PASSTHRU_MSG* pMsg,
                                                    unsigned long* pMsgID,
                                                    unsigned long TimeInterval) {
    return guarded(
        [&] { return start_periodic_msg(host_id(ChannelID), pMsg, pMsgID, TimeInterval); });
}

unsigned long VORNEK_PTAPI PassThruStopPeriodicMsg(unsigned long ChannelID, unsigned long MsgID) {
    return guarded([&] { return stop_periodic_msg(host_id(ChannelID), MsgID); });
}

unsigned long VORNEK_PTAPI PassThruStartMsgFilter(unsigned long ChannelID, unsigned long FilterType,
                                                  PASSTHRU_MSG* pMaskMsg, PASSTHRU_MSG* pPatternMsg,
                                                  PASSTHRU_MSG* pFlowControlMsg,
                                                  unsigned long* pFilterID) {
    return guarded([&] {
        // Mask, pattern and flow control share one type, so the compiler would accept them in a
        // wrong order.
        return start_msg_filter(host_id(ChannelID), FilterType, pMaskMsg, pPatternMsg,
                                pFlowControlMsg, pFilterID);
    });
}

unsigned long VORNEK_PTAPI PassThruStopMsgFilter(unsigned long ChannelID, unsigned long FilterID) {
    return guarded([&] { return stop_msg_filter(host_id(ChannelID), FilterID); });
}

unsigned long VORNEK_PTAPI PassThruSetProgrammingVoltage(unsigned long, unsigned long,
                                                         unsigned long) {
    // The three parameters are unnamed and unused, so the answer does not depend on what the host
    // passes.
    return guarded([] { return set_programming_voltage(); });
}

unsigned long VORNEK_PTAPI PassThruReadVersion(unsigned long DeviceID, char* pFirmwareVersion,
                                               char* pDllVersion, char* pApiVersion) {
    return guarded([&] {
        // No sizes come with the three buffers, so the host must make each one large enough
        // beforehand.
        return read_version(host_id(DeviceID), pFirmwareVersion, pDllVersion, pApiVersion);
    });
}

unsigned long VORNEK_PTAPI PassThruIoctl(unsigned long ChannelID, unsigned long IoctlID,
                                         void* pInput, void* pOutput) {
    // In J2534 some ioctls address the device, so depending on IoctlID the first argument may be a
    // DeviceID; what the two pointers refer to depends on it too.
    return guarded([&] { return passthru_ioctl(host_id(ChannelID), IoctlID, pInput, pOutput); });
}

}  // extern "C"
