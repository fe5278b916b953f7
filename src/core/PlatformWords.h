// The words that name the machine, the place where a person acts and the platform's own tools,
// and the texts that differ between platforms by more than such a word. The sentences of the
// product are built from these, so one platform never speaks the other's words.
//
// Linux is what we build. The macOS forms are the texts the product was first written in; they
// stay here as the other table, so a macOS build needs no text work.
//
//   const PlatformWords& words = PlatformWords::thisBuild();
//   words.yourMachineAtStart() + " can sleep again"   // "Your computer can sleep again"
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace noxa {

struct PlatformWords {
    // The machine inside a sentence: "your computer", "this computer", "at the computer".
    std::string_view machine;
    // The machine at the start of a name: "Computer awake until 6:30 PM".
    std::string_view machineAtStart;
    // The machine in a title: "Keep the computer awake".
    std::string_view machineInTitle;
    // The names of the two modes.
    std::string_view systemMode;
    std::string_view screenMode;
    // Where a person turns Nocturo on and off: "Set from the panel."
    std::string_view panel;

    // What to do when an update is ready.
    std::string_view updateHint;
    // What to do when the helper's path has characters an agent's settings can't hold.
    std::string_view moveAdvice;
    // What to do when the system holds the login item for approval; absent where it never does.
    std::optional<std::string_view> loginItemApproval;

    // The helper's usage text, laid out for the mode names above; no final line feed.
    std::string_view usage;

    // The texts for agents. The skill and the instructions block are cut where the helper's
    // path goes.
    std::string_view skillBeforePath;
    std::string_view skillAfterPath;
    std::string_view instructionsBeforePath;
    std::string_view instructionsAfterPath;
    std::string_view mcpInstructions;
    std::string_view keepAwakeTool;
    std::string_view screenField;
    std::string_view stopTool;
    std::string_view statusTool;

    // "your computer", and "Your computer" to start a sentence.
    [[nodiscard]] std::string yourMachine() const { return "your " + std::string(machine); }
    [[nodiscard]] std::string yourMachineAtStart() const { return "Your " + std::string(machine); }

    // The words of a Linux desktop.
    static const PlatformWords& linuxDesktop();
    // The words of macOS, the product's original texts.
    static const PlatformWords& macOS();
    // The words of the platform this build is for.
    static const PlatformWords& thisBuild();
};

}  // namespace noxa
