#pragma once
// The PassThru interface of the driver library as host applications see it: status codes,
// identifiers, the records and the fifteen exported functions.
//
// Every integer is `unsigned long`, as hosts declare it: 32 bits on Windows, 64 bits on
// 64-bit Linux. Inside the driver the values are 32-bit.

#include <cstddef>

// Calling convention and export attribute: stdcall on 32-bit Windows (exports come from the
// .def file there); default visibility elsewhere, where the library is built hidden.
#if defined(_WIN32)
#if defined(_WIN64)
#define VORNEK_PTAPI
#else
#define VORNEK_PTAPI __stdcall
#endif
#define VORNEK_PTEXPORT
#else
#define VORNEK_PTAPI
#define VORNEK_PTEXPORT __attribute__((visibility("default")))
#endif

// Status codes.
inline constexpr unsigned long STATUS_NOERROR = 0x00;
inline constexpr unsigned long ERR_NOT_SUPPORTED = 0x01;
inline constexpr unsigned long ERR_INVALID_CHANNEL_ID = 0x02;
inline constexpr unsigned long ERR_INVALID_PROTOCOL_ID = 0x03;
inline constexpr unsigned long ERR_NULL_PARAMETER = 0x04;
inline constexpr unsigned long ERR_FAILED = 0x07;
inline constexpr unsigned long ERR_DEVICE_NOT_CONNECTED = 0x08;
inline constexpr unsigned long ERR_TIMEOUT = 0x09;
inline constexpr unsigned long ERR_INVALID_MSG = 0x0A;
inline constexpr unsigned long ERR_INVALID_TIME_INTERVAL = 0x0B;
inline constexpr unsigned long ERR_EXCEEDED_LIMIT = 0x0C;
inline constexpr unsigned long ERR_INVALID_MSG_ID = 0x0D;
inline constexpr unsigned long ERR_DEVICE_IN_USE = 0x0E;
inline constexpr unsigned long ERR_INVALID_IOCTL_ID = 0x0F;
inline constexpr unsigned long ERR_BUFFER_EMPTY = 0x10;
inline constexpr unsigned long ERR_BUFFER_OVERFLOW = 0x12;
inline constexpr unsigned long ERR_MSG_PROTOCOL_ID = 0x15;
inline constexpr unsigned long ERR_INVALID_FILTER_ID = 0x16;
inline constexpr unsigned long ERR_NO_FLOW_CONTROL = 0x17;
inline constexpr unsigned long ERR_INVALID_DEVICE_ID = 0x1A;

// Protocols a channel can be connected with.
inline constexpr unsigned long ISO9141 = 3;
inline constexpr unsigned long ISO14230 = 4;
inline constexpr unsigned long CAN = 5;
inline constexpr unsigned long ISO15765 = 6;
inline constexpr unsigned long TP2_0 = 0x800E;

// Connect flags and RxStatus bits the driver looks at.
inline constexpr unsigned long CAN_29BIT_ID = 0x100;
inline constexpr unsigned long CAN_ID_BOTH = 0x800;

// Filter types.
inline constexpr unsigned long PASS_FILTER = 1;
inline constexpr unsigned long BLOCK_FILTER = 2;
inline constexpr unsigned long FLOW_CONTROL_FILTER = 3;

// IoctlIDs.
inline constexpr unsigned long GET_CONFIG = 1;
inline constexpr unsigned long SET_CONFIG = 2;
inline constexpr unsigned long READ_VBATT = 3;
inline constexpr unsigned long FIVE_BAUD_INIT = 4;
inline constexpr unsigned long FAST_INIT = 5;
inline constexpr unsigned long CLEAR_TX_BUFFER = 7;
inline constexpr unsigned long CLEAR_RX_BUFFER = 8;
inline constexpr unsigned long CLEAR_PERIODIC_MSGS = 9;
inline constexpr unsigned long CLEAR_MSG_FILTERS = 10;
inline constexpr unsigned long READ_PROG_VOLTAGE = 14;
// Vendor query: the last bus fault of a channel as four values (kind, a, b, timestamp).
inline constexpr unsigned long VORNEK_READ_BUS_FAULT = 0x8F00;

inline constexpr std::size_t PASSTHRU_DATA_SIZE = 4128;

struct PASSTHRU_MSG {
    unsigned long ProtocolID;
    unsigned long RxStatus;
    unsigned long TxFlags;
    unsigned long Timestamp;
    unsigned long DataSize;
    unsigned long ExtraDataIndex;
    unsigned char Data[PASSTHRU_DATA_SIZE];
};

struct SCONFIG {
    unsigned long Parameter;
    unsigned long Value;
};

struct SCONFIG_LIST {
    unsigned long NumOfParams;
    SCONFIG* ConfigPtr;
};

struct SBYTE_ARRAY {
    unsigned long NumOfBytes;
    unsigned char* BytePtr;
};

// The layouts hosts compile against: the 32-bit one on Windows, LP64 on 64-bit Linux.
static_assert(offsetof(PASSTHRU_MSG, Data) == 6 * sizeof(unsigned long));
static_assert(sizeof(unsigned long) != 4 || sizeof(PASSTHRU_MSG) == 4152);
static_assert(sizeof(unsigned long) != 8 || sizeof(PASSTHRU_MSG) == 4176);
static_assert(sizeof(SCONFIG) == 2 * sizeof(unsigned long));
static_assert(offsetof(SCONFIG_LIST, ConfigPtr) == sizeof(void*));
static_assert(offsetof(SBYTE_ARRAY, BytePtr) == sizeof(void*));
static_assert(sizeof(SCONFIG_LIST) == 2 * sizeof(void*));
static_assert(sizeof(SBYTE_ARRAY) == 2 * sizeof(void*));

extern "C" {

VORNEK_PTEXPORT unsigned long VORNEK_PTAPI PassThruOpen(void* pName, unsigned long* pDeviceID);
VORNEK_PTEXPORT unsigned long VORNEK_PTAPI PassThruClose(unsigned long DeviceID);
VORNEK_PTEXPORT unsigned long VORNEK_PTAPI PassThruConnect(unsigned long DeviceID,
                                                           unsigned long ProtocolID,
                                                           unsigned long Flags,
                                                           unsigned long BaudRate,
                                                           unsigned long* pChannelID);
VORNEK_PTEXPORT unsigned long VORNEK_PTAPI PassThruDisconnect(unsigned long ChannelID);
VORNEK_PTEXPORT unsigned long VORNEK_PTAPI PassThruReadMsgs(unsigned long ChannelID,
                                                            PASSTHRU_MSG* pMsg,
                                                            unsigned long* pNumMsgs,
                                                            unsigned long Timeout);
VORNEK_PTEXPORT unsigned long VORNEK_PTAPI PassThruWriteMsgs(unsigned long ChannelID,
                                                             PASSTHRU_MSG* pMsg,
                                                             unsigned long* pNumMsgs,
                                                             unsigned long Timeout);
VORNEK_PTEXPORT unsigned long VORNEK_PTAPI PassThruStartPeriodicMsg(unsigned long ChannelID,
                                                                    PASSTHRU_MSG* pMsg,
                                                                    unsigned long* pMsgID,
                                                                    unsigned long TimeInterval);
VORNEK_PTEXPORT unsigned long VORNEK_PTAPI PassThruStopPeriodicMsg(unsigned long ChannelID,
                                                                   unsigned long MsgID);
VORNEK_PTEXPORT unsigned long VORNEK_PTAPI PassThruStartMsgFilter(
    unsigned long ChannelID, unsigned long FilterType, PASSTHRU_MSG* pMaskMsg,
    PASSTHRU_MSG* pPatternMsg, PASSTHRU_MSG* pFlowControlMsg, unsigned long* pFilterID);
VORNEK_PTEXPORT unsigned long VORNEK_PTAPI PassThruStopMsgFilter(unsigned long ChannelID,
                                                                 unsigned long FilterID);
VORNEK_PTEXPORT unsigned long VORNEK_PTAPI PassThruSetProgrammingVoltage(unsigned long DeviceID,
                                                                         unsigned long PinNumber,
                                                                         unsigned long Voltage);
VORNEK_PTEXPORT unsigned long VORNEK_PTAPI PassThruReadVersion(unsigned long DeviceID,
                                                               char* pFirmwareVersion,
                                                               char* pDllVersion,
                                                               char* pApiVersion);
// pErrorDescription holds at least 80 bytes.
VORNEK_PTEXPORT unsigned long VORNEK_PTAPI PassThruGetLastError(char* pErrorDescription);
VORNEK_PTEXPORT unsigned long VORNEK_PTAPI PassThruIoctl(unsigned long ChannelID,
                                                         unsigned long IoctlID, void* pInput,
                                                         void* pOutput);
// Copies the port or address the device was opened on, NUL-terminated, into at most
// TargetSize bytes.
VORNEK_PTEXPORT unsigned long VORNEK_PTAPI VornekDeviceTarget(unsigned long DeviceID, char* pTarget,
                                                              unsigned long TargetSize);

}  // extern "C"
