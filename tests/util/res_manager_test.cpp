/*
 * Drives the resource manager through allocation, release, purging, archive closing and logging,
 * and judges it by return codes, handles, loader call counts and logged text. Res_Alloc turns a
 * type and name into a handle: on a miss it sends a load request to the loader of that type, which
 * opens the file through the service table and hands the result back with Res_RegisterHandle.
 * Later requests carry that handle, and paging replaces it. The fixture mounts a freshly packed
 * archive and registers TestLoader for one type, while the name and lifecycle tests run on a bare
 * module. The loader's counters, flags and object sets are static, and set-up zeroes the counters.
 */
#include <cstring>
#include <set>

#include "res_fixture.h"
#include "contracts/bytes.h"

using namespace restest;

namespace
{
constexpr uint32_t TYPE_TEST = FourCC_Code("TEST");
// No test registers a loader for this type, so its requests go to the default loader.
constexpr uint32_t TYPE_LVTF = FourCC_Code("LVTF");

// A loader that keeps each object in memory as a string it owns and pages it out to a side
// store (also strings, under new addresses, so handles stay unique). It counts every request.
struct TestLoader
{
    // Indexed directly by the request's op, so every op the manager sends must be below 7.
    static inline int calls[7];
    // While false, a page-out request is refused with 0, and the manager then has to free the
    // object instead.
    static inline bool canPageOut = true;
    // While false, a load reports success without registering a handle, which the manager must
    // notice by itself.
    static inline bool registers = true;
    static inline std::set<std::string*> live, paged;

    static int32_t Load(ResRequest* r)
    {
        SystemServices* s = TestServices_Current()->get();
        ++calls[r->op];
        auto* obj = reinterpret_cast<std::string*>(r->handle);
        switch (r->op)
        {
            case RES_OP_LOAD:
            {
                SysFile f = s->FileOpen(r->name, "rb");
                // Code 4 is what makes the manager log "Error loading resource" for the absent
                // file.
                if (!f) return 4;
                auto* made = new std::string(static_cast<size_t>(s->FileSize(r->name)), '\0');
                s->FileRead(f, made->data(), static_cast<uint32_t>(made->size()));
                s->FileClose(f);
                live.insert(made);
                // The handle travels back through this call, not through the return value. The
                // string's address serves as the handle, so the object must stay alive until a
                // free or page-out request arrives for it.
                if (registers)
                    Res_RegisterHandle(r->type, r->name, reinterpret_cast<ResHandle>(made));
                else
                {
                    live.erase(made);
                    delete made;
                }
                // Also returned when nothing was registered, so that the missing handle is the
                // only sign of failure.
                return 1;
            }
            case RES_OP_FREE:
                EXPECT_EQ(live.erase(obj), 1u);
                delete obj;
                return 1;
            case RES_OP_SIZE:
                r->result = static_cast<uint32_t>(obj->size());
                return 1;
            case RES_OP_PAGEOUT:
            case RES_OP_PAGEIN:
            {
                if (r->op == RES_OP_PAGEOUT && !canPageOut) return 0;
                // One body serves both directions: the object leaves one set and enters the other.
                // The erase count of 1 proves that the manager sent a handle from the right side,
                // so paging out twice or paging in a live object fails the test.
                auto& from = r->op == RES_OP_PAGEOUT ? live : paged;
                auto& to = r->op == RES_OP_PAGEOUT ? paged : live;
                EXPECT_EQ(from.erase(obj), 1u);
                // The copy is made before the old string is deleted. Both exist at once, so the
                // new address must differ from the old one, and a caller that kept the old handle
                // would be caught.
                auto* moved = new std::string(*obj);
                delete obj;
                to.insert(moved);
                // The manager learns the new handle from the request itself; without this line it
                // would keep the address of a deleted string.
                r->handle = reinterpret_cast<ResHandle>(moved);
                return 1;
            }
            case RES_OP_FREEVIRTUAL:
                EXPECT_EQ(paged.erase(obj), 1u);
                delete obj;
                return 1;
        }
        return 0;
    }
    static std::string Text(ResHandle h) { return *reinterpret_cast<std::string*>(h); }
};

class ResManagerTest : public ResTest
{
  protected:
    void SetUp() override
    {
        // The base set-up comes first because opening the archive and registering a type need a
        // started module.
        ResTest::SetUp();
        memset(TestLoader::calls, 0, sizeof(TestLoader::calls));
        ASSERT_EQ(res_FileOpen(PackFolder(DataDir() + "base", "base.vlt").c_str()) != nullptr,
                  true);
        ASSERT_EQ(Res_RegisterType(TYPE_TEST, TestLoader::Load), 1);
    }
};
} // namespace

TEST(ResNameTest, HashAndCheck)
{
    TestServices ts;
    ModuleDesc d{};
    Res_SysInitialize(ts, &d);
    EXPECT_EQ(Res_HashName("abc"), 0x181819DBu);
    EXPECT_EQ(Res_HashName("ABC"), Res_HashName("abc"));
    EXPECT_EQ(Res_HashName(""), 0u);
    struct Case
    {
        const char* name;
        int ok;
        const char* error;
    };
    // The limits are probed from both sides. Eight characters before the period pass and nine
    // fail, yet "abcdefghijk", eleven characters without a period, passes, as does the empty name.
    // Each rejected name yields exactly one message with its own reason.
    const Case cases[] = {
        {"LEVEL1.LVT", 1, ""},
        {"abcdefghijk", 1, ""},
        {"", 1, ""},
        {"a_9.b", 1, ""},
        {"abcdefgh.lvt", 1, ""},
        {"abcdefghi.lvt", 0,
         "res_CheckISO: non-ISO resource name <abcdefghi.lvt> (name >8 characters)\n"},
        {"a.b.c", 0, "res_CheckISO: non-ISO resource name <a.b.c> (too many periods)\n"},
        {"a-b.lvt", 0, "res_CheckISO: non-ISO resource name <a-b.lvt> (invalid char '-')\n"},
        {"abc.lvtx", 0,
         "res_CheckISO: non-ISO resource name <abc.lvtx> (extension >3 characters)\n"},
        {"dir\\a.lvt", 0, "res_CheckISO: non-ISO resource name <dir\\a.lvt> (invalid char '\\')\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case is compared with the whole error log, so text from the previous case has to go
        // first.
        ts.ClearLog();
        EXPECT_EQ(res_CheckISO(c.name), c.ok);
        EXPECT_EQ(ts.Log(LogChannel::Error), c.error);
    }
}

TEST(ResLifecycleTest, Texts)
{
    TestServices ts;
    ModuleDesc d{};
    // Fails with 1 and leaves no text in ts, since the module is first given that table on the
    // next line. The expected logs therefore begin with the initialize call.
    EXPECT_EQ(Res_SysStartup(), 1);
    ASSERT_EQ(Res_SysInitialize(ts, &d), 0);
    EXPECT_EQ(d.Initialize, Res_SysInitialize);
    EXPECT_EQ(d.Shutdown, Res_SysShutdown);
    EXPECT_EQ(d.Save, nullptr);
    EXPECT_EQ(d.Pause, nullptr);
    EXPECT_EQ(Res_SysInitialize(ts, &d), 1);
    EXPECT_EQ(Res_SysStartup(), 0);
    EXPECT_EQ(Res_SysStartup(), 1);
    Res_SysShutdown();
    // Shutting down a stopped module still writes its status line and adds an error, which is why
    // the status text appears twice below.
    Res_SysShutdown();
    Res_SysTerminate();
    // After terminate the module counts as uninitialized again, but unlike the first attempt this
    // failure is logged.
    EXPECT_EQ(Res_SysStartup(), 1);
    EXPECT_EQ(ts.Log(LogChannel::Status),
              "Initialize: Resource System (Success)\nInitialize: Resource System (Fail)\n"
              "Startup: Res System (Success)\nStartup: Res System (Fail)\n"
              "Shutdown: Res System.\nShutdown: Res System.\nTerminate: Resource System.\n"
              "Startup: Res System (Fail)\n");
    EXPECT_EQ(ts.Log(LogChannel::Error),
              "Res_SysInitialize: Attempt to reinitialize Resource system\n"
              "Res_SysStartup: Attempt to restart Res system\n"
              "Res_SysShutdown: Attempt to shutdown stopped Res module\n"
              "Res_SysStartup: Attempt to Start uninitialized Res system\n");
}

TEST_F(ResManagerTest, LoadedByTypeAndNameAndCounted)
{
    ResHandle h = Res_Alloc(TYPE_TEST, "LEVEL1.LVT");
    ASSERT_NE(h, 0u);
    EXPECT_EQ(TestLoader::Text(h), "base level one\n");
    // Names match without regard to case, so this is a second use of the same record and not a
    // second load.
    EXPECT_EQ(Res_Alloc(TYPE_TEST, "level1.lvt"), h);
    EXPECT_EQ(TestLoader::calls[RES_OP_LOAD], 1);
    EXPECT_EQ(Res_AddRef(0, h), h);
    // A lookup by name does not count as a use. Two allocations and one Res_AddRef make three, and
    // exactly three frees bring the count to 0 below.
    EXPECT_EQ(Res_GetHandle(TYPE_TEST, "Level1.Lvt"), h);
    // The 9s make sure that the call really writes the zeros expected of it.
    uint32_t z1 = 9, z2 = 9, count = 0, bytes = 0;
    Res_GetTypeStats(TYPE_TEST, &z1, &z2, &count, &bytes);
    EXPECT_EQ(z1 + z2, 0u);
    EXPECT_EQ(count, 1u);
    // The size comes from the loader: "base level one" is 14 characters, and the newline makes 15.
    EXPECT_EQ(bytes, 15u);
    char name[32];
    EXPECT_STREQ(Res_GetName(h, name, sizeof(name)), "LEVEL1.LVT");
    EXPECT_STREQ(Res_GetName(12345, name, sizeof(name)), "");

    // Three uses; released to 0 it stays cached and is handed out without the loader.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Res_Free(h), 1);
    // A resource with no users cannot be revived by handle; it takes a Res_Alloc by name, as two
    // lines further down.
    EXPECT_EQ(Res_AddRef(0, h), 0u);
    EXPECT_EQ(Res_Free(h), 1); // already out of use: the count does not wrap
    EXPECT_EQ(Res_Alloc(TYPE_TEST, "LEVEL1.LVT"), h);
    EXPECT_EQ(TestLoader::calls[RES_OP_LOAD], 1);
    EXPECT_EQ(Res_Free(h), 1);
    EXPECT_EQ(Res_Free(777), 0);

    // Another type of the same name is another resource.
    EXPECT_NE(Res_Alloc(TYPE_LVTF, "LEVEL1.LVT"), h);
}

TEST_F(ResManagerTest, FailuresAreReportedAndNothingIsHandedOut)
{
    // The hyphen fails the name check before any loader is asked, so this name logs one warning
    // where the other two log two.
    EXPECT_EQ(Res_Alloc(TYPE_TEST, "bad-name.lvt"), 0u);
    EXPECT_EQ(Res_Alloc(TYPE_TEST, "absent.lvt"), 0u);
    TestLoader::registers = false;
    EXPECT_EQ(Res_Alloc(TYPE_TEST, "level2.lvt"), 0u);
    TestLoader::registers = true;
    EXPECT_EQ(ts.Log(LogChannel::Warning),
              "Res_Alloc: unable to open resource <bad-name.lvt>\n"
              "Error loading resource <absent.lvt>\n"
              "Res_Alloc: unable to open resource <absent.lvt>\n"
              "Warning: resource <level2.lvt> did not register a handle!\n"
              "Res_Alloc: unable to open resource <level2.lvt>\n");
    // Registering the same type again gives 2, where the first registration in set-up gave 1.
    EXPECT_EQ(Res_RegisterType(TYPE_TEST, TestLoader::Load), 2);
    EXPECT_EQ(Res_RegisterHandle(TYPE_LVTF, "made.mem", 0x5000), 1);
    // The name is already taken, compared without case, so the second handle is refused with 4.
    EXPECT_EQ(Res_RegisterHandle(TYPE_LVTF, "MADE.MEM", 0x5001), 4);
    // The setter returns the previous state, here 0. Hiding the first record frees its name for a
    // new registration, and the lookup below then finds the newer handle.
    EXPECT_EQ(Res_SetHidden(0x5000, 1), 0);
    EXPECT_EQ(Res_IsHidden(0x5000), 1);
    EXPECT_EQ(Res_RegisterHandle(TYPE_LVTF, "MADE.MEM", 0x5001), 1);
    EXPECT_EQ(Res_GetHandle(TYPE_LVTF, "made.mem"), 0x5001u);
}

TEST_F(ResManagerTest, DiscardPagesOutAndTheNextUsePagesIn)
{
    ResHandle h = Res_Alloc(TYPE_TEST, "LEVEL1.LVT");
    EXPECT_EQ(Res_SetDiscard(h, 1), 0);
    EXPECT_EQ(Res_SetDiscard(h, 1), 1);
    // With discard set, the last free pages the object out at once instead of leaving it cached in
    // memory.
    EXPECT_EQ(Res_Free(h), 1);
    EXPECT_EQ(TestLoader::calls[RES_OP_PAGEOUT], 1);
    EXPECT_EQ(TestLoader::paged.size(), 1u);
    uint32_t count = 0, bytes = 0;
    Res_GetTypeStats(TYPE_TEST, nullptr, nullptr, &count, &bytes);
    // A paged-out record is still counted, but adds no bytes.
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(bytes, 0u);

    // The old handle died with the page-out, so only the returned one may be used from here on.
    // The load count stays at 1 because the bytes come from the side store.
    ResHandle back = Res_Alloc(TYPE_TEST, "level1.lvt");
    ASSERT_NE(back, 0u);
    EXPECT_EQ(TestLoader::calls[RES_OP_PAGEIN], 1);
    EXPECT_EQ(TestLoader::calls[RES_OP_LOAD], 1);
    EXPECT_EQ(TestLoader::Text(back), "base level one\n");

    // Without a page out the last free deletes the record.
    TestLoader::canPageOut = false;
    EXPECT_EQ(Res_Free(back), 1);
    EXPECT_EQ(TestLoader::calls[RES_OP_FREE], 1);
    EXPECT_TRUE(TestLoader::live.empty());
    EXPECT_EQ(Res_Alloc(TYPE_TEST, "level1.lvt") != 0, true);
    // The record was gone after the free, so this use had to go back to the file.
    EXPECT_EQ(TestLoader::calls[RES_OP_LOAD], 2);
    // The flag is static and would outlive this test.
    TestLoader::canPageOut = true;
}

TEST_F(ResManagerTest, PurgeReleasesFromTheLeastRecentlyUsedEnd)
{
    ResHandle a = Res_Alloc(TYPE_TEST, "LEVEL1.LVT"); // 15 bytes
    ResHandle b = Res_Alloc(TYPE_TEST, "LEVEL2.LVT"); // 15 bytes
    ResHandle c = Res_Alloc(TYPE_TEST, "HELLO.TXT");  // in use throughout
    Res_Free(a);
    Res_Free(b);
    uint32_t released = 0;
    // Resources go out whole: asking for 1 byte releases all 15 of the first one.
    EXPECT_EQ(Res_Purge(1, &released), 1);
    EXPECT_EQ(released, 15u);
    EXPECT_EQ(TestLoader::paged.size(), 1u);
    // Returns 1 although only 15 of the 1000 bytes were found, so the result says that something
    // was released, not that the request was met.
    EXPECT_EQ(Res_Purge(1000, &released), 1); // b paged out, then nothing more to take
    EXPECT_EQ(released, 15u);
    EXPECT_EQ(Res_Purge(1, &released), 0);
    EXPECT_EQ(released, 0u);
    EXPECT_EQ(TestLoader::Text(c), "line one\r\nline two\nline three\rlast");
    EXPECT_EQ(TestLoader::paged.size(), 2u);

    // Both come back through op 5; FreeVirtual drops every paged-out one.
    ResHandle a2 = Res_Alloc(TYPE_TEST, "level1.lvt");
    EXPECT_EQ(TestLoader::Text(a2), "base level one\n");
    Res_Free(a2);
    // Drops b, the one still paged out, together with its record, which leaves two records in the
    // count below.
    Res_FreeVirtual();
    EXPECT_EQ(TestLoader::paged.size(), 0u);
    uint32_t count = 0;
    Res_GetTypeStats(TYPE_TEST, nullptr, nullptr, &count, nullptr);
    EXPECT_EQ(count, 2u); // c in use, a2 cached

    TestLoader::canPageOut = false;
    // With paging refused, a2 is freed for good. The resource in use is not touched, so the second
    // call finds nothing and returns 0.
    EXPECT_EQ(Res_PurgeAll(), 1);
    Res_GetTypeStats(TYPE_TEST, nullptr, nullptr, &count, nullptr);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(Res_PurgeAll(), 0);
}

TEST_F(ResManagerTest, ClosingTheArchiveReleasesUnusedAndRenamesUsed)
{
    std::string base = (tmp / "base.vlt").string();
    ResHandle used = Res_Alloc(TYPE_TEST, "level1.lvt");
    ResHandle cached = Res_Alloc(TYPE_TEST, "level2.lvt");
    Res_Free(cached);
    ASSERT_EQ(res_FileClose(base.c_str()), 1);
    // The cached resource is freed outright rather than paged out, since its archive is going
    // away.
    EXPECT_EQ(TestLoader::calls[RES_OP_FREE], 1);
    char name[32];
    EXPECT_STREQ(Res_GetName(used, name, sizeof(name)), "LEVEL1.LVT");
    // The resource in use outlives its archive and is still found by name, with the same handle.
    // Level2 has neither a record nor a file left, so its load fails.
    EXPECT_EQ(Res_Alloc(TYPE_TEST, "LEVEL1.LVT"), used);
    EXPECT_EQ(Res_Alloc(TYPE_TEST, "level2.lvt"), 0u);
}

TEST_F(ResManagerTest, DefaultLoaderReadsWholeFiles)
{
    ASSERT_NE(res_FileOpen((DataDir() + "loose/").c_str()), nullptr);
    ResHandle h = Res_Alloc(TYPE_LVTF, "items.itm");
    ASSERT_NE(h, 0u);
    // The default loader's handle points to a pointer to the data, hence the double step to reach
    // the bytes.
    EXPECT_EQ(std::string(static_cast<char*>(*reinterpret_cast<MHANDLE>(h)), 10), "ABCDEFGHIJ");
    EXPECT_EQ(Res_Alloc(TYPE_LVTF, "HELLO.TXT") != 0, true);
    // An empty file and a missing one fail quietly; the 'RESF' type is never loaded.
    EXPECT_EQ(Res_Alloc(TYPE_LVTF, "empty.dat"), 0u);
    EXPECT_EQ(Res_Alloc(TYPE_LVTF, "none.dat"), 0u);
    EXPECT_EQ(Res_Alloc(FourCC_Code("RESF"), "items.itm"), 0u);
    Res_SetDiscard(h, 1);
    EXPECT_EQ(Res_Free(h), 1); // op 2 frees the block (the sanitizer checks it)
    uint32_t count = 0;
    Res_GetTypeStats(TYPE_LVTF, nullptr, nullptr, &count, nullptr);
    // Only HELLO.TXT remains. A paged-out record would still be counted, so this also shows that
    // the discarded one was deleted.
    EXPECT_EQ(count, 1u);

    // A hidden record of the name makes a second load register nothing and leak nothing.
    ResHandle hidden = Res_Alloc(TYPE_LVTF, "items.itm");
    Res_SetHidden(hidden, 1);
    // Hiding does not remove a record from name lookup: with no other record of the name, it is
    // still returned.
    EXPECT_EQ(Res_GetHandle(TYPE_LVTF, "items.itm"), hidden);
}

TEST_F(ResManagerTest, DefaultLoaderCanBeReplaced)
{
    // Static so that the lambda needs no capture; with one it could not convert to the plain
    // function pointer a loader is.
    static int seen = 0;
    auto loader = [](ResRequest* r) -> int32_t
    {
        ++seen;
        if (r->op != RES_OP_LOAD) return 0;
        // The registration result, 1 on success, doubles as the load result. No file is opened, so
        // the name need not exist.
        return Res_RegisterHandle(r->type, r->name, 0x9000);
    };
    EXPECT_EQ(Res_RegisterType(RES_TYPE_DEFAULT, loader), 1);
    EXPECT_EQ(Res_Alloc(TYPE_LVTF, "whatever.lvt"), 0x9000u);
    EXPECT_EQ(seen, 1);
    EXPECT_NE(Res_Alloc(TYPE_TEST, "level1.lvt"), 0x9000u);
    // A type with its own loader never reaches the default one, so the count stays put.
    EXPECT_EQ(seen, 1);
}

TEST_F(ResManagerTest, LoadLogDumpAndTracking)
{
    std::string log = (tmp / "load.log").string(), dump = (tmp / "res.dmp").string();
    std::string track = (tmp / "track.txt").string();
    Res_SetLoadLog(log.c_str());
    Res_StartTracking();
    // The second start only logs an error; tracking carries on.
    Res_StartTracking();
    ResHandle a = Res_Alloc(TYPE_TEST, "level1.lvt");
    Res_Alloc(TYPE_TEST, "LEVEL1.LVT");
    ResHandle b = Res_Alloc(TYPE_TEST, "level2.lvt");
    Res_Free(b);
    // Dumped while the first resource has two uses and the second none, so that both forms of dump
    // line appear.
    Res_Dump(dump.c_str(), 0);
    // Ends the log before the next free, which is therefore absent from the expected text.
    Res_SetLoadLog(nullptr);
    Res_Free(a);
    Res_StopTracking(track.c_str());
    Res_StopTracking(track.c_str());
    // A load is logged with the name as requested, a free with the stored upper-case name. The
    // "freed" line marks the count reaching 0, though the resource stays cached, as the dump
    // shows.
    EXPECT_EQ(ReadFile(log), "Resource <level1.lvt  > loaded:       15 bytes\n"
                             "Resource <level2.lvt  > loaded:       15 bytes\n"
                             "Resource <LEVEL2.LVT  > freed\n");
    EXPECT_EQ(ReadFile(dump),
              "Resource LEVEL1.LVT  , Type: TEST, size =      15, useCount =    2\n\n"
              "Resource LEVEL2.LVT  , size =      15, useCount =    0\n");
    std::string code = std::to_string(static_cast<int>(TYPE_TEST));
    // A resource requested twice is listed once, with its type written as a signed decimal number.
    EXPECT_EQ(ReadFile(track), code + " level2.lvt\n" + code + " level1.lvt\n");
    EXPECT_EQ(ts.Log(LogChannel::Error), "Tracking already turned on!\nTracking not enabled!\n");
}
