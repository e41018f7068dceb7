/*
 * Makes the simulated unit behave like a device that takes firmware updates. The command handlers
 * read and change one model, and env() derives its port list and opener from the same model, so an
 * activation sent over the link shows up as a port that vanishes and returns. Tests script
 * refusals and failed reboots through edit(). Handlers and environment run on different threads,
 * so both lock mutex_ around the model.
 */
#include "tests/device_update/fake_unit.hpp"

#include <stdexcept>

#include "protocol/codes.hpp"

namespace vornek::test {
namespace {

using sim::Response;

Bytes version_body(const UnitModel& m) {
    Bytes b = {0, 2, 0, 0};
    put_u32(b, m.esp);
    put_u32(b, m.stm32);
    put_u32(b, m.flags);
    return b;
}

}  // namespace

// Both functions capture this, so the VirtualClock must outlive the UnitClock. A 30 s sleep
// returns at once and moves now() on by 30 s.
UnitClock VirtualClock::clock() {
    return UnitClock{[this] { return std::chrono::steady_clock::time_point{} + now(); },
                     [this](milliseconds d) { advance(d); }};
}

FakeUnit::FakeUnit() {
    if (!sim_.open_pty().ok()) throw std::runtime_error("fake unit: no pseudo-terminal");
    sim::install_default_answers(sim_);
    install_handlers();
}

UnitModel FakeUnit::model() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return model_;
}

void FakeUnit::edit(const std::function<void(UnitModel&)>& change) {
    std::lock_guard<std::mutex> hold(mutex_);
    change(model_);
}

std::vector<std::uint8_t> FakeUnit::commands() const {
    std::vector<std::uint8_t> out;
    for (const Frame& f : sim_.requests()) out.push_back(f.cmd);
    return out;
}

// The caller holds mutex_. A unit that comes back misses one listing; 1 << 30 listings stands for
// one that stays away.
void FakeUnit::reboot_locked() {
    model_.gone_lists = model_.comes_back ? 1 : 1 << 30;
    model_.port_name = model_.port_after_reboot;
}

UnitEnv FakeUnit::env() {
    UnitEnv e = system_unit_env();
    // Keeps the system opener before the field is replaced, because the replacement still calls it
    // with the pty path.
    const auto open = e.open_link;
    e.clock = clock_.clock();
    e.list_ports = [this] {
        std::lock_guard<std::mutex> hold(mutex_);
        if (model_.gone_lists > 0) {
            --model_.gone_lists;
            return std::vector<UsbUnitPort>{};
        }
        if (!model_.listed) return std::vector<UsbUnitPort>{};
        return std::vector<UsbUnitPort>{{model_.port_name, model_.serial, true}};
    };
    e.open_link = [this, open](const std::string& name) -> Result<std::unique_ptr<Transport>> {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            // Opening does not count gone_lists down, so after a reboot the ports must be listed
            // before an open can succeed.
            if (name != model_.port_name || model_.gone_lists > 0) return fail("no such port");
        }
        return open(sim_.pty_path());
    };
    return e;
}

void FakeUnit::install_handlers() {
    sim_.on(cmd::GET_VERSION, [this](const Frame&) {
        std::lock_guard<std::mutex> hold(mutex_);
        if (clock_.now() < model_.busy_until) return Response::status(0x0E);
        return Response::ok(version_body(model_));
    });
    sim_.on(cmd::GET_SECURITY, [this](const Frame&) {
        std::lock_guard<std::mutex> hold(mutex_);
        if (!model_.security) return Response::status(0x01);
        Bytes b;
        put_u32(b, *model_.security);
        b.resize(8, 0);
        return Response::ok(b);
    });
    sim_.on(cmd::GET_STATUS, [this](const Frame&) {
        std::lock_guard<std::mutex> hold(mutex_);
        return Response::ok({model_.status_flags, 0, 0, 0});
    });
    sim_.on(cmd::RESTART, [this](const Frame&) {
        std::lock_guard<std::mutex> hold(mutex_);
        model_.status_flags = static_cast<std::uint8_t>(model_.status_flags & ~0x08);
        reboot_locked();
        return Response::ok();
    });
    sim_.on(cmd::OTA_BEGIN, [this](const Frame& req) {
        std::lock_guard<std::mutex> hold(mutex_);
        model_.staged.clear();
        // A payload too short for the target word gives 99, which activation treats like any
        // target but 1.
        model_.staged_target = req.payload.size() >= 4 ? get_u32(req.payload.data()) : 99;
        // The flag is the fifth word, read only from a payload of at least six words; a four-word
        // BEGIN counts as plain.
        model_.staged_encrypted = req.payload.size() >= 24 && get_u32(req.payload.data() + 16) == 1;
        return Response::ok();
    });
    sim_.on(cmd::OTA_DATA, [this](const Frame& req) {
        std::lock_guard<std::mutex> hold(mutex_);
        if (req.payload.size() < 4) return Response::status(0x0A);
        // The first four bytes are dropped and the rest appended in arrival order, so staged
        // matches the image only if the chunks come in sequence.
        model_.staged.insert(model_.staged.end(), req.payload.begin() + 4, req.payload.end());
        return Response::ok();
    });
    sim_.on(cmd::OTA_ACTIVATE, [this](const Frame&) {
        std::lock_guard<std::mutex> hold(mutex_);
        UnitModel& m = model_;
        ++m.activations;
        // When activation does not take, the versions stay as they were, but the count, the reboot
        // and the reply go on as usual.
        if (m.activation_takes) {
            if (m.staged_target == 1) {
                m.stm32 = m.stm32_version;
            } else if (m.staged_encrypted) {
                m.esp = m.esp_version;
            } else {
                m.esp = m.loader_version;
                if (m.loader_decrypts) m.flags |= 0x100;
            }
        }
        if (m.staged_target != 1) reboot_locked();
        return m.activate_replies ? Response::ok() : Response::none();
    });
}

}  // namespace vornek::test
