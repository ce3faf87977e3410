// The real updater against simulated phones, shared by the end-to-end tests and the walk on the
// display: the wizard in its frame with its workers, the library, the BFB and flash links, over
// pseudo-terminals in real time, in a scratch directory that holds the diagnostic log.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/main_frame.h"
#include "app/q17_view.h"
#include "platform/gui/docview.h"
#include "sim/link.h"
#include "sim/phone.h"
#include "sim/scenario.h"
#include "tools/demo/wizard_walk.h"

namespace e2etest {

class WizardOnSimulator : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A scenario of sim/scenarios by its stem, with more lines (a fault, say) after it. Fails the
    // test and gives nothing when it cannot be read.
    static std::optional<sim::Scenario> LoadScenario(const std::string& stem,
                                                     const std::string& moreLines = {});
    // Port `com` of the run: a pseudo-terminal with a phone that plays the scenario, or where
    // nothing answers. An adapter port is reached through a fixed path in the scratch directory, so
    // that it can be pulled and put back. The serial port map names every port added.
    void AddPort(const std::string& com, const std::optional<sim::Scenario>& scenario,
                 bool adapter = false);
    // The phone on the port of that index (in the order added).
    sim::Phone& Phone(std::size_t port = 0);

    // Starts the wizard as the program starts it. The test program carries no package, so its own
    // initialisation ends on the result screen; the initialisation then runs again with the
    // package, as the updater's own would, and the wizard waits on the language screen, followed by
    // m_walk (pictures under `shots`; none when empty).
    void OpenWizard(const std::string& shots = {});
    // Lets go of the wizard as the program's end does; a later OpenWizard is a second start.
    void CloseWizard();
    // Called as the start reaches a screen: "result-error" (no package of its own), "init",
    // "language".
    virtual void StartReached(const std::string& screen) { (void)screen; }

    CMainFrame* m_frame = nullptr;
    CQ17View* m_view = nullptr;
    std::unique_ptr<demo::WizardWalk> m_walk;

private:
    struct Port {
        std::string com;
        std::string device;  // what the port map names
        std::unique_ptr<sim::PtyLink> link;
        std::unique_ptr<sim::Phone> phone;
    };
    void PublishPortMap() const;

    std::filesystem::path m_previousDir;
    std::filesystem::path m_dir;
    std::vector<Port> m_ports;
    std::unique_ptr<CSingleDocTemplate> m_template;
};

}  // namespace e2etest
