/*
 * Names the byte values that travel in the unit's frames. The cmd and event values belong in the
 * command byte of the frame header, while device_status values stand at the start of a reply
 * payload. The same number can thus mean different things by place: 0x00 is PING in the header and
 * OK in a reply. FrameDecoder copies the command byte without checking it against this table, so
 * its users must handle unknown values.
 */
#pragma once
// The unit's command, event and status codes: one table for the whole system.

#include <cstdint>

namespace vornek {

namespace cmd {
// Also the default of Frame::cmd, so a frame whose command was not set reads as PING.
inline constexpr std::uint8_t PING = 0x00;
inline constexpr std::uint8_t GET_VERSION = 0x01;
inline constexpr std::uint8_t GET_SERIAL = 0x02;
inline constexpr std::uint8_t RESTART = 0x03;
inline constexpr std::uint8_t GET_STATUS = 0x04;
// The numbering has gaps: 0x05 has no name here.
inline constexpr std::uint8_t READ_VBATT = 0x06;
inline constexpr std::uint8_t GET_CREDENTIALS = 0x07;
inline constexpr std::uint8_t SET_NAME = 0x08;
inline constexpr std::uint8_t SET_PASSKEY = 0x09;
inline constexpr std::uint8_t FACTORY_RESET = 0x0A;
inline constexpr std::uint8_t WIFI_MODE = 0x0D;
inline constexpr std::uint8_t SET_AP_PASSPHRASE = 0x0E;
inline constexpr std::uint8_t GET_PASSKEY = 0x0F;
inline constexpr std::uint8_t CONNECT = 0x10;
inline constexpr std::uint8_t DISCONNECT = 0x11;
inline constexpr std::uint8_t SET_CONFIG = 0x12;
inline constexpr std::uint8_t GET_CONFIG = 0x13;
inline constexpr std::uint8_t CLEAR_TX_BUFFER = 0x14;
inline constexpr std::uint8_t CLEAR_RX_BUFFER = 0x15;
inline constexpr std::uint8_t GET_SECURITY = 0x16;
inline constexpr std::uint8_t WRITE_MSG = 0x20;
inline constexpr std::uint8_t START_PERIODIC_MSG = 0x22;
inline constexpr std::uint8_t STOP_PERIODIC_MSG = 0x23;
inline constexpr std::uint8_t CLEAR_PERIODIC_MSGS = 0x24;
inline constexpr std::uint8_t START_MSG_FILTER = 0x30;
inline constexpr std::uint8_t STOP_MSG_FILTER = 0x31;
inline constexpr std::uint8_t CLEAR_MSG_FILTERS = 0x32;
inline constexpr std::uint8_t FIVE_BAUD_INIT = 0x40;
inline constexpr std::uint8_t FAST_INIT = 0x41;
inline constexpr std::uint8_t OTA_BEGIN = 0x60;
inline constexpr std::uint8_t OTA_DATA = 0x61;
inline constexpr std::uint8_t OTA_END = 0x62;
inline constexpr std::uint8_t OTA_ACTIVATE = 0x63;
}  // namespace cmd

namespace event {
// Event values start at 0xE0, above the highest command, 0x63, so the two sets do not overlap.
inline constexpr std::uint8_t RX_MSG = 0xE0;
inline constexpr std::uint8_t BUS_STATUS = 0xE4;
inline constexpr std::uint8_t TX_DONE = 0xE6;
}  // namespace event

// Byte 0 of every reply payload. 0x01 to 0x1A follow the J2534 error numbering.
namespace device_status {
inline constexpr std::uint8_t OK = 0x00;
// Inclusive upper bound of the J2534 range: 0x1A still belongs to it, 0x80 does not.
inline constexpr std::uint8_t LAST_J2534 = 0x1A;
inline constexpr std::uint8_t STATUS_BAD_CRC = 0x80;
inline constexpr std::uint8_t STATUS_STAGE_INCOMPLETE = 0x82;
inline constexpr std::uint8_t STATUS_TOO_LARGE = 0x83;
}  // namespace device_status

}  // namespace vornek
