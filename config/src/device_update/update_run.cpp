/*
 * Takes a unit from its installed firmware to the published one over a single link. The first plan
 * decides which images are downloaded and how many steps are announced; after that, each step is
 * chosen from a fresh reading of the unit, so the loop follows what the unit reports and not the
 * plan. Downloads finish before the first write, so a failed download leaves the unit's firmware
 * untouched. The run's methods share the link, which is empty while the unit restarts, and the
 * port name, which may change when it returns. A step counts as done only after the unit reports
 * the published version.
 */
#include "device_update/update_run.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "device_update/ota_transfer.hpp"
#include "device_update/update_plan.hpp"
#include "protocol/codes.hpp"
#include "unit/firmware_version.hpp"
#include "unit/link_texts.hpp"

namespace vornek {
namespace {

using std::chrono::milliseconds;

constexpr std::uint32_t kStatusTimeoutMs = 2000;
constexpr std::uint32_t kRestartTimeoutMs = 2000;
constexpr std::uint32_t kVbattTimeoutMs = 5000;
constexpr std::uint8_t kStatusVehicleFlash = 0x01;
constexpr std::uint8_t kStatusUpdateOpen = 0x08;
// An encrypted image is 512 bytes longer than the size announced for it, so 513 is the smallest
// blob that still leaves one byte. Checking against this first also keeps the subtraction of 512
// from wrapping around.
constexpr std::size_t kMinEncryptedSize = 513;
// The progress divisor and the failure text in wait_for_stm32 both spell out 30 s, so change all
// three together.
constexpr milliseconds kStm32StartLimit{30000};
constexpr milliseconds kStm32PollPause{500};
constexpr std::uint32_t kVersionAfterWriteSeconds = 12;

constexpr const char* kNoLink = "no link to the unit";
// A format string: the placeholder takes the error text of the failed wait for the unit.
constexpr const char* kUnplugHint =
    "{}. Unplug the unit (USB and the OBD side), wait 5 s, plug it back in and run the update "
    "again";

// The state of one run: the unit record, the downloaded images and the steps done.
class Run {
  public:
    // The firmware, callback and environment are held by reference and must outlive the run;
    // update_device ensures this by keeping the Run local to its own call.
    Run(std::optional<Device> link, std::string port_name, std::optional<std::string> serial,
        const update::Firmware& firmware, const UpdateCallback& progress, const UpdateEnv& env)
        : link_(std::move(link)),
          port_name_(std::move(port_name)),
          serial_(std::move(serial)),
          firmware_(firmware),
          progress_(progress),
          env_(env) {}

    UpdateOutcome run();

  private:
    // Moves the link and port name out to the caller, so it may be called only once, as the last
    // act of run(). An empty link_ at this point means the unit did not come back from a restart,
    // or none was handed in.
    UpdateOutcome finish(bool ok, std::string text) {
        return UpdateOutcome{ok, std::move(text), std::move(link_), std::move(port_name_)};
    }
    void report(UpdateEvent event) const {
        if (progress_) progress_(std::move(event));
    }
    Result<UnitUpdateState> read_unit();
    Status download_all(const UpdatePlan& plan);
    Status make_unit_free();
    Result<UnitVersions> restart_and_wait();
    Status run_step(UpdateStep step, std::uint32_t published, std::size_t plan_length);
    Result<std::string> esp_side_step(UpdateStep step, std::uint32_t published);
    Result<std::string> stm32_step(std::uint32_t published);
    Status wait_for_stm32();

    std::optional<Device> link_;
    std::string port_name_;
    std::optional<std::string> serial_;
    const update::Firmware& firmware_;
    const UpdateCallback& progress_;
    const UpdateEnv& env_;

    std::optional<Bytes> loader_image_;
    std::optional<Bytes> esp_image_;
    std::optional<Bytes> stm32_image_;
    std::vector<UpdateStep> done_;
    std::vector<std::string> summaries_;
};

Result<UnitUpdateState> Run::read_unit() {
    if (!link_) return fail(kNoLink);
    return read_unit_for_update(*link_, progress_, env_.unit.clock);
}

// Fetches the image of each planned step into its slot and stops at the first failure. A step that
// was not in the plan therefore has an empty slot, which the step methods check before they send
// anything.
Status Run::download_all(const UpdatePlan& plan) {
    report(UpdateEvent::stage("Downloading the update"));
    const std::size_t n = plan.steps.size();
    for (std::size_t i = 0; i < n; ++i) {
        const UpdateStep step = plan.steps[i];
        const std::string* url = nullptr;
        const std::string* digest = nullptr;
        std::optional<Bytes>* slot = nullptr;
        if (step == UpdateStep::Bootstrap) {
            if (!firmware_.esp_bootstrap) return fail("no update loader is published");
            url = &firmware_.esp_bootstrap->url;
            digest = &firmware_.esp_bootstrap->sha256;
            slot = &loader_image_;
        } else {
            // Both encrypted images are checked against the digest of the cipher text, because the
            // blob is stored and sent just as it was downloaded. Only the loader above has a plain
            // digest.
            const auto& image = step == UpdateStep::Esp ? firmware_.esp : firmware_.stm32_field;
            if (!image) {
                return fail(step == UpdateStep::Esp ? "no ESP firmware is published"
                                                    : "no STM32 firmware is published");
            }
            url = &image->url;
            digest = &image->sha256_cipher;
            slot = step == UpdateStep::Esp ? &esp_image_ : &stm32_image_;
        }
        // download_verified hands back only a body whose SHA-256 matched.
        auto body =
            update::download_verified(*url, *digest, step_fraction(i, n, progress_), env_.http);
        if (!body) return std::move(body).take_error();
        *slot = std::move(body).value();
    }
    return {};
}

// Shared by the ESP side steps and by the clearing of an open update. On success the link and port
// name both describe the unit where it reappeared; on failure link_ stays empty, so the outcome
// carries no link.
Result<UnitVersions> Run::restart_and_wait() {
    // The old link is given up before the wait begins, since it belongs to the port as it was
    // before the restart.
    link_.reset();
    auto back = wait_for_unit_to_return(port_name_, serial_, env_.unit);
    if (!back) return fail(fmt::format(kUnplugHint, back.error()));
    link_.emplace(std::move(back->device));
    port_name_ = std::move(back->port_name);
    return back->versions;
}

// Runs before each step and succeeds only if no vehicle flash is running and no earlier update is
// left open. An open update is cleared by restarting the unit, which replaces link_ and possibly
// port_name_.
Status Run::make_unit_free() {
    if (!link_) return fail(kNoLink);
    auto status = request_checked(*link_, cmd::GET_STATUS, {}, kStatusTimeoutMs);
    if (!status) return fail(fmt::format("status: {}", status.error()));
    if (status->body.size() < 4) return fail("status: short reply");
    const std::uint8_t flags = status->body[0];
    // Tested before the open-update bit so that a restart never cuts off a vehicle flash: flags of
    // 0x09 have both bits set and end here with a refusal.
    if ((flags & kStatusVehicleFlash) != 0) {
        return fail("a vehicle flash is running on this unit: let it finish, then update");
    }
    if ((flags & kStatusUpdateOpen) == 0) return {};

    report(UpdateEvent::detail(
        "an earlier update was left open on the unit; restarting it to clear that"));
    Bytes zero;
    put_u32(zero, 0);
    auto reset = link_->request(0, cmd::RESTART, zero, kRestartTimeoutMs);
    // No answer or a broken link is the unit going down for its restart.
    if (!reset && (reset.error().kind == LinkError::Kind::Status ||
                   reset.error().kind == LinkError::Kind::Closed)) {
        return fail(fmt::format("reset: {}", request_error_text(reset.error())));
    }
    auto back = restart_and_wait();
    if (!back) return std::move(back).take_error();
    return {};
}

// Sends the loader or the ESP firmware, waits for the unit to restart and compares the version it
// then reports. Both kinds share this path because both end in a reboot and are judged by the ESP
// version.
Result<std::string> Run::esp_side_step(UpdateStep step, std::uint32_t published) {
    const bool loader = step == UpdateStep::Bootstrap;
    const std::optional<Bytes>& image = loader ? loader_image_ : esp_image_;
    if (!image) {
        return fail(loader ? "the update loader was not downloaded"
                           : "the ESP firmware was not downloaded");
    }
    // The loader goes out plain and has no minimum size.
    if (!loader && image->size() < kMinEncryptedSize) {
        return fail("the ESP firmware blob is too small");
    }
    if (!link_) return fail(kNoLink);
    // For the ESP firmware this is the blob without its extra 512 bytes, so a 513-byte blob gives
    // 1. The loader is sent with a size of 0 instead.
    const auto plain_size = static_cast<std::uint32_t>(image->size() - (loader ? 0 : 512));
    auto sent =
        send_ota_image(*link_, *image, OtaTarget::Esp, !loader, loader ? 0 : plain_size, progress_);
    if (!sent) return std::move(sent).take_error();

    link_.reset();  // the unit reboots after its activation
    report(UpdateEvent::detail("restarting the unit"));
    auto versions = restart_and_wait();
    if (!versions) return std::move(versions).take_error();
    // The match must be exact: a newer version than the published one fails here as well.
    if (versions->esp != published) {
        return fail(fmt::format("the unit still runs ESP {} after the update (expected {})",
                                version_text(versions->esp), version_text(published)));
    }
    // The right version is not enough for the loader. The images sent after it are encrypted, so a
    // loader that cannot decrypt them has to end the run here.
    if (loader && !versions->decrypts_updates()) {
        return fail(
            "the update loader is running but cannot decrypt; stopping - report this to VORNEK");
    }
    return fmt::format("ESP {}", version_text(published));
}

// Polls until a READ_VBATT request is answered with at least 4 bytes. The reply only proves that
// the STM32 is running; the voltage itself is not used.
Status Run::wait_for_stm32() {
    report(UpdateEvent::detail("waiting for the STM32 to start"));
    const auto start = env_.unit.clock.now();
    for (;;) {
        if (!link_) return fail(kNoLink);
        auto vbatt = link_->request(0, cmd::READ_VBATT, {}, kVbattTimeoutMs);
        std::string why;
        if (vbatt) {
            if (vbatt->body.size() >= 4) return {};
            why = "READ_VBATT: short reply";
        } else {
            const auto elapsed = env_.unit.clock.now() - start;
            // The limit is tested only after a request has failed, so a request begun just before
            // 30 s may still use its own 5 s timeout and the whole wait can last about 35 s.
            if (elapsed <= kStm32StartLimit) {
                const float seconds = std::chrono::duration<float>(elapsed).count();
                // At 15 s this reports 0.5; from 28.5 s on it stays at 0.95, so the bar does not
                // look finished while the STM32 is still silent.
                report(UpdateEvent::progress(std::min(seconds / 30.0f, 0.95f)));
                env_.unit.clock.sleep(kStm32PollPause);
                continue;
            }
            why = request_error_text(vbatt.error());
        }
        return fail(fmt::format(
            "the STM32 does not answer 30 s after its write ({}); run the update again", why));
    }
}

// Unlike the ESP side steps, this one keeps the same link throughout: the STM32 is written and
// started again without the run waiting for the USB port to return.
Result<std::string> Run::stm32_step(std::uint32_t published) {
    if (!stm32_image_) return fail("the STM32 firmware was not downloaded");
    if (stm32_image_->size() < kMinEncryptedSize) {
        return fail("the STM32 firmware blob is too small");
    }
    if (!link_) return fail(kNoLink);
    const auto plain_size = static_cast<std::uint32_t>(stm32_image_->size() - 512);
    auto sent =
        send_ota_image(*link_, *stm32_image_, OtaTarget::Stm32, true, plain_size, progress_);
    if (!sent) return std::move(sent).take_error();

    // The version is asked for only once the STM32 answers.
    if (auto started = wait_for_stm32(); !started) return std::move(started).take_error();
    auto versions = get_version_retry(*link_, kVersionAfterWriteSeconds, env_.unit.clock);
    if (!versions) return std::move(versions).take_error();
    if (versions->stm32 != published) {
        return fail(fmt::format("the STM32 reports {} after the update (expected {})",
                                version_text(versions->stm32), version_text(published)));
    }
    return fmt::format("STM32 {}", version_text(published));
}

Status Run::run_step(UpdateStep step, std::uint32_t published, std::size_t plan_length) {
    // The larger of the two counts is shown as the total, so a step the plan did not foresee reads
    // "Step 3 of 3" and not "Step 3 of 2".
    const std::size_t number = done_.size() + 1;
    report(UpdateEvent::stage(fmt::format("Step {} of {} - {}", number,
                                          std::max(plan_length, number), step_label(step))));
    auto summary =
        step == UpdateStep::Stm32 ? stm32_step(published) : esp_side_step(step, published);
    if (!summary) return std::move(summary).take_error();
    // Recorded only after success, since done_ also tells run() which steps must not come up
    // again.
    summaries_.push_back(std::move(summary).value());
    done_.push_back(step);
    return {};
}

std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts) {
        if (!text.empty()) text += ", ";
        text += part;
    }
    return text;
}

// Each return goes through finish(), so the caller gets back whatever link is left, on failure
// too.
UpdateOutcome Run::run() {
    auto first = read_unit();
    if (!first) return finish(false, first.error());
    auto plan = plan_update(*first, firmware_);
    if (!plan) return finish(false, plan.error());
    if (plan->empty()) return finish(true, "the unit's firmware is up to date");
    if (auto got = download_all(*plan); !got) return finish(false, got.error());

    for (;;) {
        // Read again even on the first pass, because the downloads may have taken a while since
        // the first reading. If nothing is left to do by then, the run ends with no summaries.
        auto state = read_unit();
        if (!state) return finish(false, state.error());
        auto next = next_update_step(*state, firmware_);
        if (!next) return finish(false, next.error());
        if (!*next) {
            if (summaries_.empty()) return finish(true, "the unit's firmware is up to date");
            return finish(true, fmt::format("updated to {}", joined(summaries_)));
        }
        const UpdateStep step = **next;
        // A step that comes up again after its own check passed would otherwise be written over
        // and over. With this test each of the three steps runs at most once, so the loop must
        // end.
        if (std::find(done_.begin(), done_.end(), step) != done_.end()) {
            return finish(false,
                          fmt::format("{} did not take: the unit still reports ESP {} / STM32 {}",
                                      step_label(step), version_text(state->versions.esp),
                                      version_text(state->versions.stm32)));
        }
        if (auto free = make_unit_free(); !free) return finish(false, free.error());
        // Settled before anything is sent, because the step needs this number to judge its result.
        const auto published = published_version(step, firmware_);
        if (!published) return finish(false, "the published firmware has a malformed version");
        if (auto ran = run_step(step, *published, plan->steps.size()); !ran) {
            return finish(false, ran.error());
        }
    }
}

}  // namespace

UpdateEnv system_update_env() {
    return UpdateEnv{system_unit_env(), {}};
}

UpdateOutcome update_device(std::optional<Device> link, std::string port_name,
                            std::optional<std::string> serial_number,
                            const update::Firmware& firmware, const UpdateCallback& progress,
                            const UpdateEnv& env) {
    Run run(std::move(link), std::move(port_name), std::move(serial_number), firmware, progress,
            env);
    return run.run();
}

// Gives each download an equal share of the bar whatever its size: with index 1 of 3 and half of
// that file loaded, it reports (1 + 0.5) / 3 = 0.5. The count must not be zero.
update::ProgressFn step_fraction(std::size_t index, std::size_t count,
                                 const UpdateCallback& progress) {
    // Copied: the returned function may outlive a temporary callback.
    return [index, count, progress](float f) {
        if (!progress) return;
        progress(
            UpdateEvent::progress((static_cast<float>(index) + f) / static_cast<float>(count)));
    };
}

}  // namespace vornek
