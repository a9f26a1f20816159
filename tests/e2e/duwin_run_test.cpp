// Runs the built game program headless on the demo data, each run in a folder of its own with
// its own settings store, and checks its log, its exit status and what it leaves behind.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "duwin_fixture.h"

namespace fs = std::filesystem;

namespace
{
class DuwinRun : public ::testing::Test
{
  protected:
    void SetUp() override { root = TestFolder("e2e"); }
    void TearDown() override { fs::remove_all(root); }

    // A run folder: the program (a link, so its folder is this one, while its drivers are found
    // beside the file it points at), the demo archive and the key-name table.
    fs::path Folder(const std::string& name, int closeAfterMs)
    {
        fs::path dir = root / name;
        // The sound driver is looked for in the working directory, as `./build.sh run` lays it.
        duwintest::MakeRunFolder(dir, {"zavdsnd.dll"});
        // Timed from the front end's display mode, so a slow start runs as long as a fast one;
        // a run that never gets there still ends.
        std::ofstream(dir / "close.txt")
            << "after \"Display mode: \" " << closeAfterMs << " close\n120000 close\n";
        return dir;
    }

    // Starts the program; returns its process id.
    pid_t Start(const fs::path& dir, const std::vector<std::string>& args)
    {
        return duwintest::StartDuwin(dir, root / "registry.txt", dir / "close.txt", args);
    }

    static int Wait(pid_t pid) { return duwintest::WaitDuwin(pid); }

    // The exit status once the process has ended, -1 while it runs.
    static int Finished(pid_t pid)
    {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) != pid) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    int Run(const fs::path& dir, const std::vector<std::string>& args)
    {
        return Wait(Start(dir, args));
    }

    static std::string Read(const fs::path& path) { return duwintest::ReadFile(path); }

    // Every line appears, in this order.
    static void ExpectInOrder(const std::string& log, const std::vector<std::string>& lines)
    {
        size_t at = 0;
        for (const std::string& line : lines)
        {
            size_t found = log.find(line, at);
            ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line;
            at = found + line.size();
        }
    }

    fs::path root;
};

const std::vector<std::string> kSystem = {"List", "FileUtil", "Resource", "Kbd",    "Platform",
                                          "Text", "Term",     "DLL",      "Drivers"};
// Table B modules with a start-up entry, in registration order (NetMsg has none).
const std::vector<std::string> kGameStarted = {
    "Display", "Display3D", "Sound",    "Music",    "Movie",     "Cmm",    "Symbol", "Graph",
    "PCX",     "Wav",       "Wax",      "Obj3DO",   "Info",      "Player", "Eskar",  "Item",
    "Network", "Physics",   "Router",   "Collide",  "IFace",     "Enemy",  "Shot",   "Inf",
    "Control", "Inv",       "Weapon",   "DeadReck", "Screen",    "Map",    "Server", "Slope",
    "Config",  "Misc",      "FX",       "MuScript", "Texture3D", "Rcp",    "Level",  "Task",
    "Gen",     "DB",        "Elevator", "Trigger",  "Atx",       "Logic",  "Node"};

TEST_F(DuwinRun, HeadlessRunStartsRunsAndShutsDownInOrder)
{
    fs::path dir = Folder("one", 400);
    ASSERT_EQ(Run(dir, {"-df"}), 0) << Read(dir / "stderr.txt");
    std::string log = Read(dir / "du.out");
    ASSERT_EQ(log.rfind("Dustrel Log File\n", 0), 0u);

    std::vector<std::string> lines;
    for (const std::string& m : kSystem) lines.push_back("Initialize: " + m + " System ");
    for (const std::string& m : kSystem)
        if (m != "Drivers" && m != "Resource") lines.push_back("Startup: " + m + " System ");
    // The Sound module's start-up writes only its result word. The windowed driver has no 3D
    // rasterizer: the Display3D module leaves with the display set-up and is never started. The
    // 3D object module has no start-up or shut-down work.
    for (const std::string& m : kGameStarted)
    {
        if (m == "Obj3DO") continue;
        if (m != "Sound" && m != "Display3D") lines.push_back("Startup: " + m + " System ");
        if (m == "Display") lines.push_back("Terminate: Display3D System.\n");
    }
    for (auto m = kGameStarted.rbegin(); m != kGameStarted.rend(); ++m)
        if (*m != "Display3D" && *m != "Obj3DO") lines.push_back("Shutdown: " + *m + " System.\n");
    lines.push_back("Shutdown: Term System.\n");
    ExpectInOrder(log, lines);
    EXPECT_EQ(log.find("Startup: Display3D System"), std::string::npos);
    // The game's settings file is part of the demo.
    EXPECT_EQ(log.find("Error loading resource <dustrel.itm>"), std::string::npos);
    EXPECT_EQ(log.find("Shutdown: Display3D System.\n"), std::string::npos);
    EXPECT_EQ(log.find("Module_Startup: Startup of module"), std::string::npos);
    EXPECT_NE(log.find("Startup: Res System "), std::string::npos);
    EXPECT_NE(log.find("Start-up options: windowed 0, no sound 0, no extension drivers 0\n"),
              std::string::npos);
    // The display driver of the settings is bound next to the program, probed and then opened,
    // and the front end runs at 640 x 480 in 8 bits.
    ExpectInOrder(log, {"Startup: Display System (S) (Success)\n",
                        "Display driver: (from the settings)\n", "Drivers_Bind: loading ",
                        "zavgdi.dll\n", "Drivers_Bind: loading ", "zavgdi.dll\n",
                        "Display mode: 640 x 480 x 8\n", "System palette <syspal.pcx>\n",
                        "Shutdown: Display System.\n"});
    // The demo data is found in its archive.
    EXPECT_EQ(log.find("<syspal.pcx> not found"), std::string::npos);
    EXPECT_EQ(log.find("holds no palette"), std::string::npos);
    EXPECT_EQ(log.find("MessageBox:"), std::string::npos); // nothing stops a run with a display
    EXPECT_EQ(Read(root / "registry.txt").find("NOPE"), std::string::npos); // "SafeExit" = "YUP"
    EXPECT_NE(Read(root / "registry.txt").find("YUP"), std::string::npos);
    // The sound driver of the settings is the DirectSound driver next to the program, bound and
    // started over the host's audio.
    EXPECT_NE(Read(root / "registry.txt").find("\"Sound Driver\"=\"ZAVDSND.DLL\""),
              std::string::npos);
    ExpectInOrder(log, {"Drivers_Bind: loading ZAVDSND.DLL\n", "Shutdown: Sound System.\n"});
    EXPECT_NE(Read(root / "registry.txt").find("\"Mixing Buffers\"=\"8\""), std::string::npos);
}

TEST_F(DuwinRun, SafeRunsWindowedWithoutSoundOrExtensionDrivers)
{
    fs::path dir = Folder("safe", 200);
    ASSERT_EQ(Run(dir, {"-safe", "-df"}), 0);
    std::string log = Read(dir / "du.out");
    EXPECT_NE(log.find("Start-up options: windowed 1, no sound 1, no extension drivers 1\n"),
              std::string::npos);
    ExpectInOrder(log, {"Display driver: zavgdi.dll\n", "Drivers_Bind: loading ", "zavgdi.dll\n",
                        "Display mode: 640 x 480 x 8\n"});
    // "nosound" does not look for a sound driver at all.
    EXPECT_EQ(Read(root / "registry.txt").find("Sound Driver"), std::string::npos);
}

TEST_F(DuwinRun, SecondInstanceLeavesUnlessMultipleWindowsIsY)
{
    // The first one runs until it is told to close, however slow the machine is.
    fs::path first = Folder("first", 600000);
    pid_t running = Start(first, {"-df"});
    bool inLoop = false;
    for (int i = 0; i < 1200 && !inLoop; ++i)
    {
        inLoop = Read(first / "du.out").find("Display mode: 640 x 480 x 8") != std::string::npos;
        if (!inLoop) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(inLoop) << Read(first / "stderr.txt");

    // The second one leaves at once; one that waited for the first would never end.
    fs::path second = Folder("second", 100);
    pid_t leaving = Start(second, {"-df"});
    int status = -1;
    for (int i = 0; i < 1200 && status < 0; ++i)
    {
        status = Finished(leaving);
        if (status < 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (status < 0) kill(leaving, SIGKILL);
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(fs::exists(second / "du.out")); // it never started

    fs::path third = Folder("third", 100);
    std::ofstream(third / "regpatch.lst") << "multi-1\n'A' 'Multiple Windows' 'Y'\n";
    EXPECT_EQ(Run(third, {"-df"}), 0);
    EXPECT_NE(Read(third / "du.out").find("Startup: Node"), std::string::npos);

    // Asked to end as the system asks a program, the first one closes as usual.
    kill(running, SIGTERM);
    EXPECT_EQ(Wait(running), 0);
}

// A start that cannot have its display, its sound or its data says what is wrong and which
// file, in the log and in a box (headless, the box is logged and answered at once), and a
// damaged archive stops the start with its name instead of a later error about the load screen.
TEST_F(DuwinRun, StartUpProblemsSayWhatIsWrongAndWhichFile)
{
    struct Case
    {
        const char* name;
        std::string patch;   // settings the run starts with
        bool damagedArchive; // dustrel.vlt replaced by bytes that are no archive
        int status;
        std::string message;
    };
    const fs::path empty = root / "no-drivers";
    fs::create_directories(empty);
    const Case cases[] = {
        {"no display driver", "'A' 'Drivers Directory' '" + empty.string() + "'", false, 1,
         "MessageBox: No display driver could be found in the drivers folder " + empty.string()},
        {"no sound driver", "'A' 'Sound Driver' 'zavnone.dll'", false, 0,
         "MessageBox: The sound driver zavnone.dll could not be loaded or started; the game plays "
         "without sound."},
        {"a damaged archive", "", true, 1,
         "MessageBox: The game data file dustrel.vlt is damaged or cannot be read."},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        fs::path dir = Folder("problem" + std::to_string(n++), 300);
        if (!c.patch.empty())
            std::ofstream(dir / "regpatch.lst") << "problem-1\n" << c.patch << "\n";
        if (c.damagedArchive)
            std::ofstream(dir / "dustrel.vlt", std::ios::trunc) << "not an archive at all";
        EXPECT_EQ(Run(dir, {"-df"}), c.status) << c.name;
        const std::string log = Read(dir / "du.out");
        EXPECT_NE(log.find(c.message), std::string::npos) << c.name << "\n" << log;
        EXPECT_EQ(log.find("Unable to open the load screen!"), std::string::npos) << c.name;
        fs::remove(root / "registry.txt"); // each case starts from its own settings
    }
}

TEST_F(DuwinRun, FailedStartEndsWithAFailureStatus)
{
    fs::path dir = Folder("fail", 100);
    std::ofstream(dir / "regpatch.lst") << "fail-1\n'A' 'Virtual Heap File' '"
                                        << (root / "no" / "such" / "VHEAP.DAT").string() << "'\n";
    EXPECT_NE(Run(dir, {"-df"}), 0);
    EXPECT_NE(
        Read(dir / "stderr.txt").find("Not enough free disk space to allocate the virtual heap!"),
        std::string::npos);
}
} // namespace
