/*
 * Each test builds a throwaway sysfs tree on disk, hands its root to list_serial_ports_in and
 * checks the list that comes back. Helpers write attribute files and link ttys into class/tty, so
 * the listing has to start at class/tty and follow links into devices/ to find USB details. SetUp
 * must run before the helpers because they all build on root_, and TearDown deletes the whole tree
 * again.
 */
#include "platform/port_list.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/env.hpp"

namespace vornek::platform {
namespace {

namespace fs = std::filesystem;

// A small sysfs look-alike: class/tty entries are links into devices/, as on Linux.
class FakeSysfs : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id separates test programs running at once, and the counter separates tests
        // within one program.
        base_ = fs::path(temp_dir()) /
                ("vornek_sysfs_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++));
        // The root sits one level below base_, so a test can put files just outside the tree and
        // still have TearDown remove them.
        root_ = base_ / "sys";
        // Clears what an earlier run with the same process id may have left behind, since old
        // entries would show up as extra ports.
        fs::remove_all(base_);
        fs::create_directories(root_ / "class/tty");
    }
    void TearDown() override { fs::remove_all(base_); }

    void file(const std::string& rel, const std::string& text) {
        fs::create_directories((root_ / rel).parent_path());
        std::ofstream(root_ / rel) << text;
    }
    // A tty under `parent` (a devices/ path), linked from class/tty.
    void tty(const std::string& name, const std::string& parent) {
        const fs::path dev = root_ / parent;
        fs::create_directories(dev / "tty" / name);
        // The device link leads back to the parent directory, and the USB attributes lie in that
        // directory's ancestors.
        fs::create_symlink(dev, dev / "tty" / name / "device");
        fs::create_directory_symlink(dev / "tty" / name, root_ / "class/tty" / name);
    }
    void virtual_tty(const std::string& name) {
        // No device link is made here, which is what tells these ttys apart from ones with
        // hardware behind them.
        fs::create_directories(root_ / "devices/virtual/tty" / name);
        fs::create_directory_symlink(root_ / "devices/virtual/tty" / name,
                                     root_ / "class/tty" / name);
    }

    fs::path base_;
    fs::path root_;
    // Static because gtest makes a new fixture object for each test; a plain member would restart
    // at 0.
    static inline int counter_ = 0;
};

TEST_F(FakeSysfs, ListsUsbAndOtherPortsSortedByName) {
    const std::string usb_dev = "devices/pci0000:00/0000:00:14.0/usb1/1-2";
    file(usb_dev + "/idVendor", "303a\n");
    // Upper-case hex here and lower-case in idVendor: both must parse, and the trailing newline
    // must not count.
    file(usb_dev + "/idProduct", "83AA\n");
    file(usb_dev + "/serial", "A1B2\n");
    file(usb_dev + "/product", "Vornek Flasher\n");
    tty("ttyACM1", usb_dev + "/1-2:1.0");
    // A USB adapter without serial or product text.
    const std::string bare = "devices/pci0000:00/0000:00:14.0/usb1/1-3";
    file(bare + "/idVendor", "0403\n");
    file(bare + "/idProduct", "6001\n");
    // This tty lies two levels below the directory with idVendor, while ttyACM1 lies one level
    // below its own, so a search of fixed depth would miss one of them.
    tty("ttyUSB0", bare + "/1-3:1.0/ttyUSB0");
    tty("ttyS0", "devices/platform/serial8250");
    virtual_tty("tty1");
    virtual_tty("ptmx");

    const auto ports = list_serial_ports_in(root_.string());
    ASSERT_TRUE(ports.ok()) << ports.error();
    // Five ttys were made; tty1 and ptmx are virtual and must be left out.
    ASSERT_EQ(ports->size(), 3u);

    const auto& acm = (*ports)[0];
    EXPECT_EQ(acm.name, "/dev/ttyACM1");
    ASSERT_TRUE(acm.usb.has_value());
    EXPECT_EQ(acm.usb->vendor_id, 0x303A);
    EXPECT_EQ(acm.usb->product_id, 0x83AA);
    EXPECT_EQ(acm.usb->serial_number, "A1B2");
    EXPECT_EQ(acm.usb->product, "Vornek Flasher");

    EXPECT_EQ((*ports)[1].name, "/dev/ttyS0");
    EXPECT_FALSE((*ports)[1].usb.has_value());

    const auto& adapter = (*ports)[2];
    EXPECT_EQ(adapter.name, "/dev/ttyUSB0");
    ASSERT_TRUE(adapter.usb.has_value());
    EXPECT_EQ(adapter.usb->vendor_id, 0x0403);
    EXPECT_EQ(adapter.usb->serial_number, std::nullopt);
    EXPECT_EQ(adapter.usb->product, std::nullopt);
}

TEST_F(FakeSysfs, NeverLooksAboveTheRoot) {
    // An idVendor beside the root must not be taken for the tty's USB device.
    std::ofstream(base_ / "idVendor") << "303a\n";
    std::ofstream(base_ / "idProduct") << "83aa\n";
    tty("ttyS1", "devices/platform/serial8250");
    const auto ports = list_serial_ports_in(root_.string());
    ASSERT_TRUE(ports.ok()) << ports.error();
    ASSERT_EQ(ports->size(), 1u);
    EXPECT_FALSE((*ports)[0].usb.has_value());
}

TEST_F(FakeSysfs, MissingTreeIsAFailure) {
    EXPECT_FALSE(list_serial_ports_in((root_ / "nothing").string()).ok());
    // Here the root itself still exists, so a missing class/tty must be an error and not an empty
    // list.
    fs::remove_all(root_ / "class");
    EXPECT_FALSE(list_serial_ports_in(root_.string()).ok());
}

}  // namespace
}  // namespace vornek::platform
