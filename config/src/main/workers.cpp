// The three long jobs on worker threads, the channel they report through, and the
// per-frame drain that applies their messages on the window's thread.

#include <fmt/format.h>

#include <chrono>
#include <utility>

#include "main/app.hpp"
#include "update/version.hpp"

namespace vornek::app {
namespace {

// Asks the host for a repaint without delay.
constexpr std::chrono::milliseconds kAtOnce{0};

// Inherits from several lambdas and joins their call operators into one overload set, so
// std::visit picks the handler by message type.
template <class... F>
struct Overload : F... {
    using F::operator()...;
};
// Lets Overload{...} work out its base types from the lambdas it is given.
template <class... F>
Overload(F...) -> Overload<F...>;

// The installer job: the Progress messages of the download, then exactly one
// InstallerFinished. Download fractions ask for no repaint; the window redraws anyway.
void download_and_run_installer(const UiSender& tx, const update::InstallerRelease& release,
                                UiHost& host, const update::InstallerSeams& seams) {
    const auto send_installer_progress = [&tx](float f) { tx.send(msg::Progress{f}); };
    auto failure = update::install_release(release, send_installer_progress, seams);
    tx.send(msg::InstallerFinished{std::move(failure)});
    host.request_repaint(kAtOnce);
}

// The firmware update's event callback: one message and one repaint per event.
void device_update_progress(const UiSender& tx, UiHost& host, const UpdateEvent& e) {
    switch (e.kind) {
        case UpdateEvent::Kind::Stage:
            tx.send(msg::DeviceStage{e.text});
            break;
        case UpdateEvent::Kind::Fraction:
            tx.send(msg::Progress{e.fraction});
            break;
        case UpdateEvent::Kind::Detail:
            tx.send(msg::DeviceDetail{e.text});
            break;
    }
    // Comes after the send, so the frame it causes finds the message already in the queue.
    host.request_repaint(kAtOnce);
}

// The link is handed back whether or not the update succeeded. An outcome with ok false and a link
// gives failed = true and a unit, and the window can go on using the connection.
msg::DeviceUpdateFinished finished_message(UpdateOutcome outcome) {
    msg::DeviceUpdateFinished m;
    m.failed = !outcome.ok;
    m.text = std::move(outcome.text);
    if (outcome.link) {
        m.unit = ReturnedLink{std::move(*outcome.link), std::move(outcome.port_name)};
    }
    return m;
}

}  // namespace

// Both ends share ownership of the channel, so a worker that outlives the window can still call
// send.
std::pair<UiSender, UiReceiver> UiChannel::create() {
    auto channel = std::make_shared<UiChannel>();
    return {UiSender(channel), UiReceiver(channel)};
}

// Queues the message under the lock, so several workers may send at once. Once the receiver is
// gone messages are dropped, and the queue cannot grow with nobody to read it.
void UiSender::send(UiMessage message) const {
    std::unique_lock lock(channel_->lock_);
    if (channel_->receiver_gone_) {
        lock.unlock();
        return;  // the message, and any link in it, is dropped outside the lock
    }
    channel_->queue_.push_back(std::move(message));
}

UiReceiver::~UiReceiver() {
    if (!channel_) return;
    // Declared outside the locked block, so the leftover messages and any links in them are
    // destroyed after the lock is released.
    std::deque<UiMessage> left;
    {
        std::lock_guard lock(channel_->lock_);
        channel_->receiver_gone_ = true;
        left.swap(channel_->queue_);
    }
}

// Hands out messages in the order they were queued and returns nothing at once when there are
// none, so the window's thread does not wait for a worker to send.
std::optional<UiMessage> UiReceiver::try_receive() {
    std::lock_guard lock(channel_->lock_);
    if (channel_->queue_.empty()) return std::nullopt;
    UiMessage m = std::move(channel_->queue_.front());
    channel_->queue_.pop_front();
    return m;
}

void App::start_update_check() {
    // The thread body captures what it needs and not the App itself; the result gets back to the
    // App only as a message.
    seams.spawn([tx = worker_tx, host = gui_context, check = seams.check_for_updates] {
        tx.send(msg::UpdateChecked{check()});
        host->request_repaint(kAtOnce);
    });
}

void App::start_installer_download(update::InstallerRelease release) {
    if (progress) return;
    // Set here and not by the first message, so a second call before the download has begun
    // already returns above.
    progress = 0.0f;
    // While this flag is set, drain_messages cancels every close request. The installer job ends
    // by asking for a close, which has to go through.
    firmware_update_running = false;
    log(fmt::format("downloading installer {}", release.version));
    seams.spawn([tx = worker_tx, host = gui_context, installer = seams.installer,
                 release = std::move(release)] {
        download_and_run_installer(tx, release, *host, installer);
    });
}

void App::start_device_update(DeviceUpdateJob job) {
    // The job holds a Device, which is move-only; the thread body must be copyable.
    auto shared_job = std::make_shared<DeviceUpdateJob>(std::move(job));
    seams.spawn([tx = worker_tx, host = gui_context, run = seams.run_device_update, shared_job] {
        const UpdateCallback events = [&tx, &host](const UpdateEvent& e) {
            device_update_progress(tx, *host, e);
        };
        // run empties the shared job, so the body can do its work once. The events are sent while
        // run is working, which puts the finished message last in the queue.
        tx.send(finished_message(run(std::move(*shared_job), events)));
        host->request_repaint(kAtOnce);
    });
}

void App::drain_messages() {
    while (auto message = worker_rx.try_receive()) apply(std::move(*message));
    UiHost& host = *gui_context;
    // Checked after the queue is empty: if the finished message arrived for this frame, the flag
    // is already cleared and the close goes ahead.
    if (firmware_update_running && host.close_requested()) {
        host.cancel_close();
        status_line = "the unit is being updated; close the window once it has finished";
    }
}

void App::apply(UiMessage message) {
    std::visit(
        Overload{
            [this](msg::UpdateChecked&& m) {
                if (m.outcome) {
                    apply_manifest(std::move(m.outcome.value()));
                } else {
                    status_line = fmt::format("update check failed: {}", m.outcome.error());
                }
            },
            [this](msg::Progress&& m) { progress = m.fraction; },
            [this](msg::InstallerFinished&& m) {
                progress.reset();
                if (!m.failure) {
                    log("installer started; closing so it can replace this app");
                    gui_context->request_close();
                    return;
                }
                status_line = fmt::format("update failed: {}", *m.failure);
                log(*status_line);
            },
            [this](msg::DeviceStage&& m) {
                // Logged before the text is moved into stage_text, which would leave nothing to
                // log.
                log(m.text);
                stage_text = std::move(m.text);
                // Each stage starts the bar again from zero.
                progress = 0.0f;
            },
            [this](msg::DeviceDetail&& m) { log(std::move(m.text)); },
            [this](msg::DeviceUpdateFinished&& m) { apply_device_update_finished(std::move(m)); },
        },
        std::move(message));
}

void App::apply_manifest(update::Manifest m) {
    manifest = std::move(m);
    status_line.reset();
    announcement = first_unseen_announcement();
    // Reads and clears the flag in one step, so a check the user asked for counts for one manifest
    // only.
    const bool requested = std::exchange(check_requested, false);
    const auto& release = manifest->installer;
    // A dismissed version is not offered again by an automatic check, but a requested one still
    // offers it. With 2.0 dismissed and 2.0 released, only a requested check sets the offer,
    // provided 2.0 is newer than this program.
    update_offered = release && update::is_newer(release->version, kProgramVersion) &&
                     (requested || release->version != dismissed_update);
}

void App::apply_device_update_finished(msg::DeviceUpdateFinished m) {
    progress.reset();
    firmware_update_running = false;
    stage_text.clear();
    // What was held for the unit before the update is dropped, including the old connection; a
    // returned link replaces it below.
    credentials.reset();
    passkey.reset();
    identity.reset();
    connection.reset();
    if (m.unit) {
        // The list is read anew and the unit found by port name, because its position may have
        // changed. If the list is COM3, COM5 and the unit is on COM5, selected_port becomes 1;
        // without a match it stays as it was.
        ports = seams.list_units();
        for (std::size_t i = 0; i < ports.size(); ++i) {
            if (ports[i].port_name == m.unit->port_name) {
                selected_port = i;
                break;
            }
        }
        connection.emplace(std::move(m.unit->device));
        connection_over_wifi = false;
        connected_target = std::move(m.unit->port_name);
    }
    if (m.failed) {
        status_line = fmt::format("device update stopped: {}", m.text);
        log(fmt::format("device firmware update stopped: {}", m.text));
    } else {
        status_line = fmt::format("device: {}", m.text);
        log(fmt::format("device firmware: {}", m.text));
    }
    if (connection) refresh();
}

}  // namespace vornek::app
