#pragma once
// Worker-to-window messages and the one channel that carries them: unbounded, first in
// first out, many senders, one receiver that never blocks.

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "common/result.hpp"
#include "device/device.hpp"
#include "update/manifest.hpp"

namespace vornek::app {

// A link handed back by the firmware update, with the port it is on.
struct ReturnedLink {
    Device device;
    std::string port_name;
};

namespace msg {

struct UpdateChecked {
    Result<update::Manifest> outcome;
};
struct Progress {
    float fraction = 0.0f;
};
// No failure: the installer was started.
struct InstallerFinished {
    std::optional<std::string> failure;
};
struct DeviceStage {
    std::string text;
};
struct DeviceDetail {
    std::string text;
};
struct DeviceUpdateFinished {
    bool failed = false;
    std::string text;
    std::optional<ReturnedLink> unit;
};

}  // namespace msg

using UiMessage = std::variant<msg::UpdateChecked, msg::Progress, msg::InstallerFinished,
                               msg::DeviceStage, msg::DeviceDetail, msg::DeviceUpdateFinished>;

class UiChannel;

// A sending end; copies are further senders. Thread-safe.
class UiSender {
  public:
    explicit UiSender(std::shared_ptr<UiChannel> channel) : channel_(std::move(channel)) {}
    // Dropped without notice when the receiver is gone (a link inside is closed then).
    void send(UiMessage message) const;

  private:
    std::shared_ptr<UiChannel> channel_;
};

// The receiving end, owned by the App on the window's thread.
class UiReceiver {
  public:
    explicit UiReceiver(std::shared_ptr<UiChannel> channel) : channel_(std::move(channel)) {}
    UiReceiver(UiReceiver&&) = default;
    UiReceiver& operator=(UiReceiver&&) = default;
    ~UiReceiver();

    // The oldest waiting message, or nothing; never blocks.
    std::optional<UiMessage> try_receive();

  private:
    std::shared_ptr<UiChannel> channel_;
};

class UiChannel {
  public:
    static std::pair<UiSender, UiReceiver> create();

  private:
    friend class UiSender;
    friend class UiReceiver;

    std::mutex lock_;  // guards queue_ and receiver_gone_
    std::deque<UiMessage> queue_;
    bool receiver_gone_ = false;
};

}  // namespace vornek::app
