// Planning rules: eligibility, the next step and the simulated plan. No unit involved.

#include "device_update/update_plan.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vornek {
namespace {

using S = UpdateStep;
using update::BootstrapImage;
using update::Firmware;
using update::FwImage;

constexpr std::uint32_t kDecrypts = 0x100;

Firmware published(std::optional<std::string> loader, std::optional<std::string> esp,
                   std::optional<std::string> stm32, std::string min_esp = "1.0.8") {
    Firmware fw;
    if (loader) fw.esp_bootstrap = BootstrapImage{*loader, "u", "s", min_esp};
    if (esp) fw.esp = FwImage{*esp, "u", "s"};
    if (stm32) fw.stm32_field = FwImage{*stm32, "u", "s"};
    return fw;
}

UnitUpdateState unit(std::optional<std::uint32_t> security, std::uint32_t esp, std::uint32_t stm32,
                     std::uint32_t flags) {
    return UnitUpdateState{
        security ? std::optional<SecurityState>{SecurityState{*security}} : std::nullopt,
        UnitVersions{esp, stm32, flags, 0}};
}

const Firmware kAll = published("1.0.9", "1.0.10", "1.2.3");

TEST(PlanUpdate, PlansOrRefusesByLockStateVersionsAndLoader) {
    struct Case {
        const char* what;
        UnitUpdateState state;
        Firmware firmware;
        std::vector<UpdateStep> plan;  // when refusal is empty
        std::string refusal;
    };
    const std::string not_locked =
        "this unit is not locked: update it with the VORNEK commissioning app";
    const Case cases[] = {
        {"no security state",
         unit(std::nullopt, 0x010008, 0, 0),
         kAll,
         {},
         "this unit is not locked (its firmware predates 1.0.7): update it with the VORNEK "
         "commissioning app"},
        {"commissioning begun",
         unit(0x80, 0x010008, 0, 0),
         kAll,
         {},
         "commissioning was not finished on this unit: finish it with the VORNEK commissioning "
         "app"},
        {"commissioning begun and bit 2", unit(0x84, 0x010008, 0, 0), kAll, {}, not_locked},
        {"one lock bit clear", unit(0x1E, 0x010008, 0, kDecrypts), kAll, {}, not_locked},
        {"plain zero flags", unit(0, 0x010008, 0, kDecrypts), kAll, {}, not_locked},
        {"locked with other bits", unit(0xFFFFFF9F, 0x01000A, 0x010203, kDecrypts), kAll, {}, ""},
        {"loader then both images",
         unit(0x1F, 0x010008, 0, 0x3F),
         kAll,
         {S::Bootstrap, S::Esp, S::Stm32},
         ""},
        {"ESP image not above the loader",
         unit(0x1F, 0x010008, 0, 0),
         published("1.0.9", "1.0.9", "1.2.3"),
         {S::Bootstrap, S::Stm32},
         ""},
        {"ESP 1.0.7 even when min_esp allows it",
         unit(0x1F, 0x010007, 0, 0),
         published("1.0.9", "1.0.10", "1.2.3", "1.0.0"),
         {},
         "ESP 1.0.7 cannot take a firmware update over USB: return the unit for service"},
        {"ESP below min_esp",
         unit(0x1F, 0x010005, 0, 0),
         kAll,
         {},
         "ESP 1.0.5 is too old to take an update over USB: return the unit for service"},
        {"unparsable min_esp counts as 1.0.8",
         unit(0x1F, 0x010006, 0, 0),
         published("1.0.9", std::nullopt, std::nullopt, "1.0"),
         {},
         "ESP 1.0.6 is too old to take an update over USB: return the unit for service"},
        {"unparsable min_esp admits 1.0.8",
         unit(0x1F, 0x010008, 0, 0),
         published("1.0.9", std::nullopt, std::nullopt, "1.0"),
         {S::Bootstrap},
         ""},
        {"a lower min_esp admits older units",
         unit(0x1F, 0x010006, 0, 0),
         published("1.0.9", std::nullopt, std::nullopt, "1.0.5"),
         {S::Bootstrap},
         ""},
        {"loader needs no version comparison",
         unit(0x1F, 0x020000, 0, 0),
         published("1.0.9", std::nullopt, std::nullopt),
         {S::Bootstrap},
         ""},
        {"no loader published",
         unit(0x1F, 0x010008, 0, 0),
         published(std::nullopt, "1.0.10", "1.2.3"),
         {},
         "no update has been published yet for units on ESP 1.0.8"},
        {"decrypting unit up to date", unit(0x1F, 0x01000A, 0x010203, kDecrypts), kAll, {}, ""},
        {"STM32 0 takes an older image",
         unit(0x1F, 0x01000A, 0, kDecrypts),
         published(std::nullopt, "1.0.10", "0.9.0"),
         {S::Stm32},
         ""},
        {"STM32 image older than installed",
         unit(0x1F, 0x01000A, 0x010300, kDecrypts),
         published(std::nullopt, "1.0.10", "1.2.3"),
         {},
         ""},
        {"both images newer",
         unit(0x1F, 0x010009, 0x010200, kDecrypts),
         kAll,
         {S::Esp, S::Stm32},
         ""},
        {"nothing but the loader published",
         unit(0x1F, 0x010009, 0, kDecrypts),
         published("1.0.9", std::nullopt, std::nullopt),
         {},
         ""},
        {"a step is planned once",
         unit(0x1F, 0x01000A, 0, kDecrypts),
         published(std::nullopt, std::nullopt, "0.0.0"),
         {S::Stm32},
         ""},
        {"newer ESP not strict",
         unit(0x1F, 0x010009, 0x010203, kDecrypts),
         published(std::nullopt, "1.2", "1.2.3"),
         {},
         "the published firmware has a malformed version"},
        {"malformed version after a planned step",
         unit(0x1F, 0x010009, 0, kDecrypts),
         published(std::nullopt, "1.0.10", "1.2.3-rc1"),
         {},
         "the published firmware has a malformed version"},
        {"loader version with a leading v",
         unit(0x1F, 0x010008, 0, 0),
         published("v1.0.9", std::nullopt, std::nullopt),
         {S::Bootstrap},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto plan = plan_update(c.state, c.firmware);
        if (c.refusal.empty()) {
            ASSERT_TRUE(plan.ok()) << plan.error();
            EXPECT_EQ(plan->steps, c.plan);
        } else {
            ASSERT_FALSE(plan.ok()) << plan_text(*plan);
            EXPECT_EQ(plan.error(), c.refusal);
        }
    }
}

TEST(NextUpdateStep, ComparesLooselyWhilePlanningNeedsStrictVersions) {
    const Firmware fw = published(std::nullopt, "1.2", "1.2.3");
    const auto state = unit(0x1F, 0x010009, 0x010203, kDecrypts);
    auto step = next_update_step(state, fw);
    ASSERT_TRUE(step.ok()) << step.error();
    EXPECT_EQ(*step, S::Esp);
    EXPECT_FALSE(plan_update(state, fw).ok());

    auto none = next_update_step(unit(0x1F, 0x01000A, 0x010203, kDecrypts), kAll);
    ASSERT_TRUE(none.ok()) << none.error();
    EXPECT_EQ(*none, std::nullopt);
}

TEST(PublishedVersion, StrictVersionOfTheStepsImage) {
    const Firmware fw = published("v1.0.9", "1.0.10 ", "1.2");
    EXPECT_EQ(published_version(S::Bootstrap, fw), 0x010009u);
    EXPECT_EQ(published_version(S::Esp, fw), 0x01000Au);
    EXPECT_EQ(published_version(S::Stm32, fw), std::nullopt);
    EXPECT_EQ(published_version(S::Esp, Firmware{}), std::nullopt);
}

TEST(IsPublishedNewer, InstalledVersionIsReadWithoutItsTopByte) {
    EXPECT_TRUE(is_published_newer("v1.0.10", 0x010009));
    EXPECT_TRUE(is_published_newer("1.10.0", 0x010909));
    EXPECT_FALSE(is_published_newer("1.2.3", 0xFF010203));
    EXPECT_TRUE(is_published_newer("1.2.4", 0xFF010203));
    EXPECT_FALSE(is_published_newer("1.2.3-beta", 0x010200));
}

TEST(PlanText, NamesInOrderInBrackets) {
    EXPECT_EQ(plan_text(UpdatePlan{}), "[]");
    EXPECT_EQ(plan_text(UpdatePlan{{S::Bootstrap, S::Esp, S::Stm32}}), "[Bootstrap, Esp, Stm32]");
    EXPECT_EQ(step_label(S::Bootstrap), "installing the update loader on the ESP");
    EXPECT_EQ(step_label(S::Esp), "updating the ESP firmware");
    EXPECT_EQ(step_label(S::Stm32), "updating the STM32 firmware");
}

}  // namespace
}  // namespace vornek
