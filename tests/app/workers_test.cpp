// The worker channel, the per-frame drain, the update check and the installer job as the
// window sees them.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "protocol/codes.hpp"
#include "tests/app/app_harness.hpp"
#include "tests/update/test_server.hpp"
#include "update/download.hpp"

namespace vornek::app {
namespace {

using test::AppOnUnit;
using test::manifest_with_installer;
using test::World;
using namespace std::chrono_literals;

// Runs the queued check with this outcome and applies it.
void check_returns(World& world, App& app, Result<update::Manifest> outcome) {
    // The lambda returns a copy of its outcome, so it can be called more than once.
    world.fetch = [m = std::move(outcome)] { return m; };
    app.start_update_check();
    // The job was only queued until now. Running it puts the outcome into the channel, and the App
    // does not change before the drain takes it out.
    world.jobs.run_all();
    app.drain_messages();
}

TEST(Drain, AppliesEveryWaitingMessageInOrder) {
    World world;
    auto app = world.make_app();
    app->worker_tx.send(msg::DeviceStage{"Step 1 of 2 - a"});
    app->worker_tx.send(msg::Progress{0.7f});
    app->worker_tx.send(msg::DeviceDetail{"detail"});
    app->worker_tx.send(msg::DeviceStage{"Step 2 of 2 - b"});
    app->drain_messages();
    // Stages and details are written to the log, the progress message is not.
    EXPECT_EQ(app->activity_log,
              (std::vector<std::string>{"Step 1 of 2 - a", "detail", "Step 2 of 2 - b"}));
    EXPECT_EQ(app->stage_text, "Step 2 of 2 - b");
    EXPECT_EQ(app->progress, 0.0f);  // each stage starts at 0 again
    EXPECT_FALSE(app->worker_rx.try_receive());
}

TEST(Drain, KeepsEachSendersOrderAcrossThreads) {
    World world;
    auto app = world.make_app();
    constexpr int kSenders = 4;
    constexpr int kEach = 400;
    std::vector<std::thread> threads;
    for (int s = 0; s < kSenders; ++s) {
        // Every thread holds its own copy of the sender, so they all feed one receiver without
        // sharing a sender object.
        threads.emplace_back([tx = app->worker_tx, s] {
            for (int i = 0; i < kEach; ++i) tx.send(msg::DeviceDetail{fmt::format("{} {}", s, i)});
        });
    }
    // Receive while they send: the receiver never blocks and loses nothing.
    std::vector<int> next(kSenders, 0);
    // The loop ends by count, 4 times 400 messages, and not when the channel is empty, because an
    // empty channel may just mean that the senders are slower.
    int total = 0;
    while (total < kSenders * kEach) {
        auto m = app->worker_rx.try_receive();
        if (!m) {
            std::this_thread::yield();
            continue;
        }
        int s = 0, i = 0;
        ASSERT_EQ(std::sscanf(std::get<msg::DeviceDetail>(*m).text.c_str(), "%d %d", &s, &i), 2);
        // The senders may be mixed in any way, but the numbers of one sender have to arrive
        // without a gap, a repeat or a swap. next holds the number due from each of them.
        ASSERT_EQ(i, next[s]) << "sender " << s;
        ++next[s];
        ++total;
    }
    for (auto& t : threads) t.join();
    // With the threads joined nothing more can arrive, so an empty channel here means that no
    // message came twice.
    EXPECT_FALSE(app->worker_rx.try_receive());
}

TEST(Drain, ASendAfterTheWindowIsGoneIsDropped) {
    // Declared outside the block so that it outlives the window, and optional because there is no
    // channel to take a sender from yet. At the end of the block the app goes first, then the
    // world.
    std::optional<UiSender> tx;
    {
        World world;
        auto app = world.make_app();
        tx = app->worker_tx;
    }
    tx->send(msg::Progress{1.0f});  // nothing to receive it; must not crash or block
}

TEST(Drain, TheCloseGuardHoldsTheWindowOnlyDuringAFirmwareUpdate) {
    World world;
    auto app = world.make_app();
    // The request stays set in the host for both drains, so the flag set in between is the one
    // thing that differs.
    world.host->close_request = true;
    app->drain_messages();
    EXPECT_FALSE(world.host->close_cancelled);
    EXPECT_FALSE(app->status_line);

    app->firmware_update_running = true;
    app->drain_messages();
    EXPECT_TRUE(world.host->close_cancelled);
    // The reason goes to the status line alone; the log stays free of it.
    EXPECT_EQ(app->status_line, "the unit is being updated; close the window once it has finished");
    EXPECT_TRUE(app->activity_log.empty());
}

TEST(UpdateCheck, TheOfferRule) {
    struct Case {
        const char* name;
        std::optional<std::string> version;  // none: no installer release
        std::string dismissed;
        bool requested;
        bool offered;
    };
    // 1.1.5 is the version this program has, so the same or an older one is not offered even when
    // asked for. "v1.2" still counts as newer despite its prefix and missing last part. A
    // dismissal silences exactly that version, and only for automatic checks: 1.2.0 comes back on
    // request, and 1.2.1 is offered at once.
    const Case cases[] = {
        {"no release", std::nullopt, "", true, false},
        {"same version", "1.1.5", "", true, false},
        {"older", "1.1.4", "", true, false},
        {"newer", "1.2.0", "", false, true},
        {"loose newer", "v1.2", "", false, true},
        {"dismissed, automatic", "1.2.0", "1.2.0", false, false},
        {"dismissed, asked for", "1.2.0", "1.2.0", true, true},
        {"another dismissed", "1.2.1", "1.2.0", false, true},
    };
    for (const Case& c : cases) {
        World world;
        auto app = world.make_app();
        // A new App queues a check by itself. It is dropped so that run_all runs just the check of
        // this case, after its dismissal and request flag are in place.
        world.jobs.pending.clear();
        app->dismissed_update = c.dismissed;
        app->check_requested = c.requested;
        // Set by hand to show that a check that succeeds clears the line again.
        app->status_line = "checking for updates\u2026";
        update::Manifest m = c.version ? manifest_with_installer(*c.version) : update::Manifest{};
        check_returns(world, *app, std::move(m));
        EXPECT_EQ(app->update_offered, c.offered) << c.name;
        EXPECT_FALSE(app->check_requested) << c.name;
        EXPECT_FALSE(app->status_line) << c.name;
        EXPECT_TRUE(app->manifest) << c.name;
    }
}

TEST(UpdateCheck, AFailedCheckKeepsTheManifestAndTheRequest) {
    World world;
    world.fetch = [] { return Result<update::Manifest>(manifest_with_installer("1.2.0")); };
    auto app = world.make_app();
    world.jobs.run_all();  // the automatic check at start
    app->drain_messages();
    EXPECT_TRUE(app->update_offered);
    // Deferring records the version as dismissed, which is what the last part of this test has to
    // overcome.
    app->defer_update_offer(*app->offered_release());
    EXPECT_EQ(app->dismissed_update, "1.2.0");

    app->carry_out(UiAction::of(UiAction::Kind::CheckForUpdates));
    // Can still be changed after the request, because the queued job calls fetch when run_all runs
    // it.
    world.fetch = [] { return Result<update::Manifest>(fail("fetch failed: no route")); };
    world.jobs.run_all();
    app->drain_messages();
    EXPECT_EQ(app->status_line, "update check failed: fetch failed: no route");
    // The failure does not use up the request. If it did, the later check would count as automatic
    // and the dismissed 1.2.0 would stay hidden.
    EXPECT_TRUE(app->check_requested);
    ASSERT_TRUE(app->manifest);
    EXPECT_FALSE(app->update_offered);

    // The next good check still counts as asked for, so the dismissed release comes back.
    check_returns(world, *app, manifest_with_installer("1.2.0"));
    // Offered although dismissed_update is "1.2.0", because the request made before the failed
    // check is still open.
    EXPECT_TRUE(app->update_offered);
    // A repaint was asked for after each check.
    EXPECT_GE(world.host->repaints().size(), 3u);
}

TEST(UpdateCheck, AnnouncementsAreShownOneAfterAnotherUntilSeen) {
    World world;
    auto app = world.make_app();
    world.jobs.pending.clear();
    app->seen_announcements = {"old"};
    update::Manifest m;
    // Order matters here: "old" comes first but was seen, so the search has to go past it to "a1".
    m.announcements = {{"old", "Old", "b", "", ""},
                       {"a1", "First", "b1", "warn", "1 March"},
                       {"a2", "Second", "b2", "", ""}};
    check_returns(world, *app, m);
    ASSERT_TRUE(app->announcement);
    EXPECT_EQ(app->announcement->id, "a1");
    EXPECT_EQ(app->announcement->date, "1 March");
    // Acknowledging both remembers the id and moves on to the next unseen entry of the same
    // manifest, so no new check is needed between the two.
    app->acknowledge_announcement();
    ASSERT_TRUE(app->announcement);
    EXPECT_EQ(app->announcement->id, "a2");
    app->acknowledge_announcement();
    EXPECT_FALSE(app->announcement);
    EXPECT_EQ(app->seen_announcements, (std::set<std::string>{"old", "a1", "a2"}));

    // A later check shows nothing that was seen.
    check_returns(world, *app, m);
    EXPECT_FALSE(app->announcement);
}

TEST(UpdateCheck, FetchesTheManifestNamedByTheEnvironmentOverLoopback) {
    using update::testing::http_reply;
    update::testing::TestServer server([](const update::testing::Request& r) {
        // A request for another path gets a 404, so a wrongly built address shows up as a failed
        // check rather than as a manifest.
        if (r.target != "/manifest.json") return http_reply(404, "");
        return http_reply(200, R"({"installer": ["1.3.0", "http://127.0.0.1:1/s.exe", "ab"]})");
    });
    const std::string url = server.url("/manifest.json");
    update::testing::ScopedEnv env({{"VORNEK_OTA_URL", url.c_str()}});
    World world;
    // Only the check itself is the real one. Jobs are still queued by the world, so the fetch runs
    // on this thread inside run_all, while the environment set above is in force.
    AppSeams seams = world.seams();
    seams.check_for_updates = system_seams().check_for_updates;
    App app(world.host, std::move(seams));
    world.jobs.run_all();
    app.drain_messages();
    // The status line holds the reason when a check fails, so it is printed if no manifest
    // arrived.
    ASSERT_TRUE(app.manifest) << app.status_line.value_or("");
    EXPECT_EQ(app.manifest->installer->version, "1.3.0");
    EXPECT_TRUE(app.update_offered);
    EXPECT_EQ(server.requests().size(), 1u);
}

class Installer : public ::testing::Test {
  protected:
    void SetUp() override {
        // Records what it was asked for and reports two fractions, one in the middle and one at
        // the end, which the message count below relies on.
        world.installer.download = [this](const std::string& url, std::string_view sha,
                                          const update::ProgressFn& progress) {
            downloads.emplace_back(url, std::string(sha));
            progress(0.5f);
            progress(1.0f);
            return Result<Bytes>(payload);
        };
        world.installer.temp_dir = [] { return std::string("/tmp/vornek-test"); };
        world.installer.save_file = [this](const std::string& path, ByteView data) {
            saved_path = path;
            saved = Bytes(data.begin(), data.end());
            return Status{};
        };
        world.installer.start_elevated = [this](const std::string& path) {
            started_path = path;
            return start;
        };
        app = world.make_app();
        // Drops the check that the new App queued and the repaints so far, so that the tests can
        // count jobs and repaints from zero.
        world.jobs.pending.clear();
        world.host->clear_repaints();
    }

    update::InstallerRelease release() const {
        // The digest belongs to payload, so the bytes from the fake download pass the check before
        // saving.
        return {"1.2.0", "http://127.0.0.1:1/setup.exe", update::sha256_hex(payload), ""};
    }

    World world;
    Bytes payload = {'M', 'Z', 1, 2, 3};
    std::vector<std::pair<std::string, std::string>> downloads;
    std::string saved_path;
    Bytes saved;
    std::string started_path;
    platform::ElevatedStart start{true, 0};
    std::unique_ptr<App> app;
};

TEST_F(Installer, SendsProgressThenOneOutcomeAndClosesTheWindow) {
    app->start_installer_download(release());
    // Set at once, before the job has run. A progress value marks a long job, so a second start is
    // refused from this moment on.
    EXPECT_EQ(app->progress, 0.0f);
    // This flag makes the close guard hold the window. It has to stay off here, because the job
    // ends by closing the window itself.
    EXPECT_FALSE(app->firmware_update_running);
    EXPECT_EQ(app->activity_log.back(), "downloading installer 1.2.0");
    ASSERT_EQ(world.jobs.run_all(), 1u);

    EXPECT_EQ(saved_path, "/tmp/vornek-test/VORNEK-J2534-Setup-1.2.0.exe");
    EXPECT_EQ(saved, payload);
    EXPECT_EQ(started_path, saved_path);
    // The download's fractions ask for no repaint; the outcome does.
    EXPECT_EQ(world.host->repaints(), std::vector<std::chrono::milliseconds>{0ms});

    // The numbers are positions in the UiMessage variant: 1 is a progress message, sent for 0.5
    // and for 1.0, and 2 is the installer's outcome. Reordering the variant changes them.
    std::vector<std::size_t> kinds;
    std::vector<UiMessage> messages;
    while (auto m = app->worker_rx.try_receive()) {
        kinds.push_back(m->index());
        messages.push_back(std::move(*m));
    }
    EXPECT_EQ(kinds, (std::vector<std::size_t>{1, 1, 2}));
    // Receiving took the messages out of the channel. They are sent again in the same order so
    // that the drain can apply them as usual.
    for (auto& m : messages) app->worker_tx.send(std::move(m));
    app->drain_messages();
    EXPECT_FALSE(app->progress);
    EXPECT_EQ(app->activity_log.back(), "installer started; closing so it can replace this app");
    EXPECT_EQ(world.host->closes_asked, 1);
}

TEST_F(Installer, AFailureStaysInTheWindow) {
    start = {false, platform::kElevationDeclined};
    // The download and the save succeed, so the refused start is the one failure. Its text gets
    // "update failed: " in front and goes to both the status line and the log.
    app->start_installer_download(release());
    world.jobs.run_all();
    app->drain_messages();
    const std::string line =
        "update failed: administrator rights were declined - nothing was changed";
    EXPECT_EQ(app->status_line, line);
    EXPECT_EQ(app->activity_log.back(), line);
    // Progress has to be cleared on failure too, or the window would count as busy and refuse
    // another attempt.
    EXPECT_FALSE(app->progress);
    EXPECT_EQ(world.host->closes_asked, 0);
}

TEST_F(Installer, NothingStartsWhileALongJobRuns) {
    // The value itself does not matter: having one is what marks a running job. The refused start
    // leaves it as it was and adds neither a job nor a log line.
    app->progress = 0.3f;
    app->start_installer_download(release());
    EXPECT_TRUE(world.jobs.pending.empty());
    EXPECT_TRUE(app->activity_log.empty());
    EXPECT_EQ(app->progress, 0.3f);
}

TEST_F(Installer, TheOfferWindowStartsTheDownload) {
    app->manifest = manifest_with_installer("1.2.0");
    app->update_offered = true;
    app->progress = 0.1f;
    EXPECT_FALSE(app->offered_release());  // hidden while a job runs
    EXPECT_TRUE(app->update_offered);
    app->progress.reset();
    auto offered = app->offered_release();
    ASSERT_TRUE(offered);
    // Accepting clears the offer and queues the job in one go, so the window cannot offer the same
    // release again while it is downloading.
    app->accept_update_offer(*offered);
    EXPECT_FALSE(app->update_offered);
    EXPECT_EQ(world.jobs.pending.size(), 1u);
    EXPECT_EQ(app->progress, 0.0f);

    // A running job only hides the offer, but a manifest without an installer ends it:
    // offered_release itself clears update_offered.
    app->manifest->installer.reset();
    app->update_offered = true;
    app->progress.reset();
    EXPECT_FALSE(app->offered_release());
    EXPECT_FALSE(app->update_offered);
}

TEST(InstallerDownload, WithoutALengthOnlyTheFinalFractionIsSent) {
    using update::testing::raw_reply;
    const std::string body(40000, 'x');
    update::testing::TestServer server([&body](const update::testing::Request&) {
        // The headers name no length and the body ends when the connection closes. Without a total
        // there is no fraction to work out on the way, so the final 1.0 is the one that arrives.
        return raw_reply("HTTP/1.1 200 OK\r\nConnection: close\r\n", body);
    });
    update::testing::ScopedEnv env;
    World world;
    world.installer = update::system_installer_seams();
    // The download and the save are real here, so the missing folder makes the save fail. That
    // also keeps the real elevated start from being reached.
    world.installer.temp_dir = [] { return std::string("/nonexistent-vornek-dir"); };
    auto app = world.make_app();
    world.jobs.pending.clear();
    const Bytes bytes(body.begin(), body.end());
    app->start_installer_download(
        {"1.2.0", server.url("/setup.exe"), update::sha256_hex(bytes), ""});
    world.jobs.run_all();

    std::vector<UiMessage> messages;
    while (auto m = app->worker_rx.try_receive()) messages.push_back(std::move(*m));
    // One final fraction and one outcome, however many pieces the 40000 bytes came in.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(std::get<msg::Progress>(messages[0]).fraction, 1.0f);
    // The verified file could not be saved, so nothing was started.
    const auto& failure = std::get<msg::InstallerFinished>(messages[1]).failure;
    ASSERT_TRUE(failure);
    // Compared from the start up to the opening bracket, because the reason inside it is the
    // system's own text.
    EXPECT_EQ(failure->rfind("could not save the installer to /nonexistent-vornek-dir/"
                             "VORNEK-J2534-Setup-1.2.0.exe (",
                             0),
              0u)
        << *failure;
}

class FirmwareReturn : public AppOnUnit {};

TEST_F(FirmwareReturn, AFailureWithoutALinkDisconnects) {
    start_usb();
    connect();
    // These three values imitate the middle of an update, so that the checks below can show each
    // of them being put back.
    app->firmware_update_running = true;
    app->progress = 0.4f;
    app->stage_text = "Step 1 of 1 - x";
    // The first value says that the update failed, and the empty last one that no link came back
    // with it. The old connection and the identity read over it are then dropped.
    app->worker_tx.send(
        msg::DeviceUpdateFinished{true, "the unit did not come back", std::nullopt});
    app->drain_messages();
    EXPECT_FALSE(app->connection);
    EXPECT_FALSE(app->progress);
    EXPECT_FALSE(app->firmware_update_running);
    EXPECT_TRUE(app->stage_text.empty());
    EXPECT_FALSE(app->identity);
    // The status line and the log use different openings for the same failure, so both are
    // compared in full.
    EXPECT_EQ(app->status_line, "device update stopped: the unit did not come back");
    EXPECT_EQ(app->activity_log.back(),
              "device firmware update stopped: the unit did not come back");
}

TEST_F(FirmwareReturn, TheReturnedLinkIsInstalledAndItsPortSelected) {
    start_usb();
    connect();
    Device link = std::move(*app->connection);
    // Moving the Device out leaves the optional filled with an emptied object. The reset makes the
    // App really unconnected, as it is while a worker has the link.
    app->connection.reset();
    // Set to the wrong value on purpose: the outcome has to clear it, since the link it brings
    // back is a USB one.
    app->connection_over_wifi = true;
    // The returned port is second in the list, so the expected selection is 1 and cannot be
    // mistaken for a default of 0.
    world.units = {{"/dev/other", std::nullopt, true}, {sim.pty_path(), "SN-USB", true}};
    app->worker_tx.send(msg::DeviceUpdateFinished{true, "ESP 1.0.9 did not take",
                                                  ReturnedLink{std::move(link), sim.pty_path()}});
    app->drain_messages();
    ASSERT_TRUE(app->connection);
    EXPECT_EQ(app->ports, world.units);
    EXPECT_EQ(app->selected_port, 1u);
    EXPECT_FALSE(app->connection_over_wifi);
    EXPECT_EQ(app->connected_target, sim.pty_path());
    EXPECT_EQ(app->status_line, "device update stopped: ESP 1.0.9 did not take");
    EXPECT_TRUE(app->identity);  // read again on the returned link
}

TEST_F(FirmwareReturn, OnARealThreadTheWorkerOwnsTheLinkWhileTheWindowGoesOn) {
    start_usb();
    connect();
    // Replaces the queue that the other tests run by hand, so the job gets a real thread.
    app->seams.spawn = system_seams().spawn;
    app->manifest = update::Manifest{};
    app->manifest->firmware = update::Firmware{};
    // 1.0.11 is one step above the simulated unit's 1.0.10, so there is an update to start. The
    // address is not fetched, because device_update is replaced below.
    app->manifest->firmware->esp = update::FwImage{"1.0.11", "http://127.0.0.1:1/e.bin", "00"};
    world.device_update = [](DeviceUpdateJob& job, const UpdateCallback& events) {
        events(UpdateEvent::stage("Step 1 of 1 - updating the ESP firmware"));
        // The link works on the worker's thread while the window's thread draws.
        auto ping = job.link->request(0, cmd::PING, {}, 1500);
        // The result travels as a message and is checked in the log once the update has ended, so
        // the test's own checks stay on the window's thread.
        events(UpdateEvent::detail(ping ? "ping answered" : "ping failed"));
        // Here true means success, the opposite of the first value in DeviceUpdateFinished. The
        // link has to be moved back in the outcome, or the window would end up disconnected.
        return UpdateOutcome{true, "updated to ESP 1.0.11", std::move(job.link), job.port_name};
    };
    world.host->clear_repaints();
    app->carry_out(UiAction::of(UiAction::Kind::UpdateDeviceFirmware));

    // A worker that hangs makes the test fail after 20 s instead of keeping it in the loop.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // The flag is cleared by drain_messages on this same thread, so reading it here needs no lock.
    while (app->firmware_update_running && std::chrono::steady_clock::now() < deadline) {
        app->drain_messages();
        (void)app->frame_view();
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_FALSE(app->firmware_update_running);
    ASSERT_TRUE(app->connection);
    EXPECT_TRUE(logged("ping answered"));
    EXPECT_EQ(app->status_line, "device: updated to ESP 1.0.11");
    EXPECT_TRUE(app->identity);
    const auto repaints = world.host->repaints();
    // Drawing can add 600 ms requests of its own, so only the immediate ones that the worker
    // causes are counted.
    EXPECT_GE(std::count(repaints.begin(), repaints.end(), 0ms), 2);
}

TEST_F(FirmwareReturn, APortMissingFromTheRescanKeepsTheSelection) {
    start_usb();
    connect();
    Device link = std::move(*app->connection);
    app->connection.reset();
    app->selected_port = 0;
    // Neither entry is the port named by the outcome, so the rescan has nothing to select.
    world.units = {{"/dev/a", std::nullopt, true}, {"/dev/b", std::nullopt, true}};
    app->worker_tx.send(msg::DeviceUpdateFinished{false, "updated to ESP 1.0.11",
                                                  ReturnedLink{std::move(link), "/dev/gone"}});
    app->drain_messages();
    EXPECT_EQ(app->selected_port, 0u);
    // The link is taken over even though its port is not in the list, and the target shows the
    // name that came with it.
    ASSERT_TRUE(app->connection);
    EXPECT_EQ(app->connected_target, "/dev/gone");
    EXPECT_EQ(app->status_line, "device: updated to ESP 1.0.11");
}

}  // namespace
}  // namespace vornek::app
