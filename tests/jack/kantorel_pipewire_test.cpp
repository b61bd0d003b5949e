// The standalone program on PipeWire's JACK layer (pw-jack), as a desktop runs it: a private
// PipeWire with its own runtime folder and session bus, so nothing of the machine's is touched.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "jack/jack_test_support.hpp"

namespace {

using namespace kantorel::testing;

class KantorelPipeWire : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* program :
             {"/usr/bin/pipewire", "/usr/bin/pw-jack", "/usr/bin/dbus-daemon"})
            if (::access(program, X_OK) != 0) GTEST_SKIP() << program << " is not installed";
        ASSERT_EQ(::mkdir((folder / "run").c_str(), 0700), 0);
        bus = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork",
                                     "--print-address=1"},
            std::vector<std::string>{}, folder / "dbus");
        std::string address;
        const auto until = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < until && address.empty()) {
            const std::string printed = bus->standardOutput();
            if (!printed.empty() && printed.back() == '\n')
                address = printed.substr(0, printed.size() - 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_FALSE(address.empty()) << "the session bus did not start";
        environment = {"XDG_RUNTIME_DIR=" + folder / "run", "DBUS_SESSION_BUS_ADDRESS=" + address,
                       "JACK_DEFAULT_SERVER", "PIPEWIRE_REMOTE"};
        server = std::make_unique<ChildProcess>(std::vector<std::string>{"/usr/bin/pipewire"},
                                                environment, folder / "pipewire");
        const auto ready = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < ready && !std::filesystem::exists(folder / "run/pipewire-0"))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(std::filesystem::exists(folder / "run/pipewire-0"))
            << "PipeWire did not start: " << server->standardError();
    }

    TemporaryFolder folder;
    std::unique_ptr<ChildProcess> bus;
    std::vector<std::string> environment;
    std::unique_ptr<ChildProcess> server;
};

// PipeWire's JACK layer tells a client that the server ended through the plain shutdown
// callback only; the program hears it and ends as it does on jackd.
TEST_F(KantorelPipeWire, TheServerEndingSavesTheSettingsAndEndsWithTwo) {
    ChildProcess kantorel(
        {"/usr/bin/pw-jack", KANTOREL_EXE, "--no-gui", "--no-connect", "--state", folder / "state"},
        environment, folder / "kantorel");
    ASSERT_TRUE(kantorel.waitForOutput("playing as")) << kantorel.standardError();
    server->signal(SIGTERM);
    EXPECT_EQ(kantorel.waitForExit(10.0), 2);
    const std::string errors = kantorel.standardError();
    EXPECT_NE(errors.find("the JACK server went away"), std::string::npos) << errors;
    EXPECT_NE(errors.find("the settings are saved"), std::string::npos) << errors;
    EXPECT_NE(readWholeFile(folder / "state").find("__dpf_parameters_end__"), std::string::npos);
}

}  // namespace
