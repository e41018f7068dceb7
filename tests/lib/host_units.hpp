#pragma once
// Simulated units for the host tests and a device opened on one through a loaded copy.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/lib/host_library.hpp"
#include "tests/support/sim_unit.hpp"

namespace vornek::test {

// A unit with the default answers on 127.0.0.1.
struct TcpUnit {
    sim::SimUnit unit;
    std::string address;

    TcpUnit() {
        sim::install_default_answers(unit);
        EXPECT_TRUE(unit.listen_tcp().ok());
        address = "127.0.0.1:" + std::to_string(unit.port());
    }
};

// A fresh library copy with one device open on `unit`, reached by `target`.
struct OpenedDevice {
    std::unique_ptr<HostLibrary> lib;
    unsigned long id = 0;

    OpenedDevice(sim::SimUnit& unit, const std::string& target) {
        lib = HostLibrary::load();
        if (!lib) return;
        unsigned long st = 0;
        id = lib->open(target, &st);
        EXPECT_EQ(st, STATUS_NOERROR) << lib->last_error();
        unit.clear_requests();
    }
    const PassThruApi* operator->() const { return &lib->api(); }

    // PassThruConnect; the ChannelID or 0.
    unsigned long connect(unsigned long protocol, unsigned long flags = 0) const {
        unsigned long ch = 0;
        const unsigned long st = lib->api().connect(id, protocol, flags, 500000, &ch);
        EXPECT_EQ(st, STATUS_NOERROR) << lib->last_error();
        return ch;
    }
};

// A PASSTHRU_MSG with the given protocol, TxFlags and data.
inline PASSTHRU_MSG make_msg(unsigned long protocol, std::vector<std::uint8_t> data,
                             unsigned long tx_flags = 0) {
    PASSTHRU_MSG m{};
    m.ProtocolID = protocol;
    m.TxFlags = tx_flags;
    m.DataSize = static_cast<unsigned long>(data.size());
    std::copy(data.begin(), data.end(), m.Data);
    return m;
}

}  // namespace vornek::test
