// The dialog engine's tests run the front end without a display: a picture is served by a test
// loader (so the engine's mouse handling is on), keys go in through the keyboard module and
// the mouse through the front end's links; the notifications a dialog procedure receives are
// recorded.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "contracts/bytes.h"
#include "test_modules.h"
#include "test_services.h"
#include "util/src/display.h"
#include "util/src/graph.h"
#include "util/src/kbd.h"
#include "util/src/list.h"
#include "util/src/memory.h"
#include "util/src/res.h"
#include "util/src/text.h"
#include "win/src/frontend/iface.h"
#include "win/src/frontend/ifdialog.h"
#include "win/src/frontend/info.h"
#include "util/src/shellstate.h"

struct DialogNoteSeen
{
    int note;
    intptr_t a, b;
    bool operator==(const DialogNoteSeen& o) const
    {
        return note == o.note && a == o.a && b == o.b;
    }
};

class DialogTest : public ::testing::Test
{
  public:
    static inline std::vector<DialogNoteSeen> notes;
    static inline int mouseX = 0, mouseY = 0;
    static inline uint32_t buttons = 0;
    // Keys fed one per message pump of a modal loop (0x2A first for Shift), and what each pass
    // of a modal loop's background service does.
    static inline std::vector<uint32_t> script;
    static inline size_t scriptAt = 0;
    static inline std::function<void()> onService;
    static inline std::vector<std::string> firstLines;

    static intptr_t Record(DialogState*, int note, intptr_t a, intptr_t b)
    {
        notes.push_back({note, a, b});
        return 0;
    }

  protected:
    void SetUp() override
    {
        ts.EnableHandleHeap(4096);
        ASSERT_TRUE(StartModules(ts, {TEST_MODULE(Memory), TEST_MODULE(List), TEST_MODULE(Res),
                                      TEST_MODULE(Kbd), TEST_MODULE(Graph), TEST_MODULE(Text)}));
        Res_RegisterType(FourCC_Code("PBMP"), PictureLoader);
        Res_RegisterType(FourCC_Code("PCXP"), PictureLoader);
        ASSERT_EQ(Info_SysInitialize(ts, nullptr), 0);
        // A test's own texts come first: the first line of an id wins.
        for (const std::string& line : firstLines)
            ASSERT_EQ(Info_AddTableLine(line.c_str()), INFO_LINE_KEPT) << line;
        for (const char* line : {"5114 0: \"On\"", "5115 0: \"Off\"", "7000 0: \"Owned text\"",
                                 "5108 0: \"Bright\"", "5109 0: \"Master\"", "5110 0: \"Scenes\"",
                                 "5111 0: \"Effects\"", "5112 0: \"Taunts\"", "5113 0: \"Music\""})
            ASSERT_EQ(Info_AddTableLine(line), INFO_LINE_KEPT) << line;
        notes.clear();
        mouseX = mouseY = 0;
        buttons = 0;
        LoopFlags &= ~LOOP_QUIT;
        script.clear();
        scriptAt = 0;
        onService = nullptr;
        IFaceLinks* L = IFace_GetLinks();
        L->GetMouse = [](int* x, int* y, uint32_t* b)
        {
            *x = mouseX;
            *y = mouseY;
            *b = buttons;
        };
        // Shift (0x2A) is held over the next key and let go two pumps later, since the dialog
        // reads one buffered key per pass and looks at the Shift state then.
        Shell_GetLinks()->ProcessMessages = []()
        {
            static int shiftHeld = 0; // pumps left before Shift is let go
            if (shiftHeld > 0)
            {
                if (--shiftHeld == 0) Kbd_ProcessScanCode(0x2A | 0x80, 0);
                return;
            }
            if (scriptAt < script.size())
            {
                const uint32_t key = script[scriptAt++];
                if (key == 0x2A)
                {
                    Kbd_ProcessScanCode(0x2A, 0);
                    const uint32_t next = scriptAt < script.size() ? script[scriptAt++] : 0;
                    Kbd_ProcessScanCode(next, 0);
                    Kbd_ProcessScanCode(next | 0x80, 0);
                    shiftHeld = 2; // the Shift event and the key take a pass each
                }
                else
                {
                    Kbd_ProcessScanCode(key, 0);
                    Kbd_ProcessScanCode(key | 0x80, 0);
                }
            }
            else if (!script.empty())
                Kbd_ProcessScanCode(0x01, 0); // Esc once the script is done
        };
        Shell_GetLinks()->ModalService = []()
        {
            if (onService) onService();
        };
        ASSERT_EQ(IFace_SysInitialize(ts, nullptr), 0);
        ASSERT_EQ(IFace_SysStartup(), 0) << ts.AllLog();
        ts.ClearLog();
    }
    void TearDown() override
    {
        onService = nullptr;
        LoopFlags &= ~LOOP_QUIT;
        IFace_SysShutdown();
    }

    // A key pressed and released (with Shift held when asked), then one pass of the dialog per
    // buffered key (Shift is buffered too).
    static void Key(DialogState* st, uint32_t key, bool shift = false)
    {
        if (shift)
        {
            Kbd_ProcessScanCode(0x2A, 0);
            IFDialog_Update(st);
        }
        Kbd_ProcessScanCode(key, 0);
        Kbd_ProcessScanCode(key | 0x80, 0);
        IFDialog_Update(st);
        if (shift) Kbd_ProcessScanCode(0x2A | 0x80, 0);
    }
    // The mouse at a point with the buttons given, then one pass.
    static void Mouse(DialogState* st, int x, int y, uint32_t b)
    {
        mouseX = x;
        mouseY = y;
        buttons = b;
        IFDialog_Update(st);
    }
    static int FocusId()
    {
        DialogItem* f = IFDialog_GetFocusItem();
        return f ? f->id : -1;
    }
    static std::vector<DialogNoteSeen> Notes(int note)
    {
        std::vector<DialogNoteSeen> out;
        for (const DialogNoteSeen& n : notes)
            if (n.note == note) out.push_back(n);
        return out;
    }

    // "TEST.PCX" and "ALT.PCX" exist (640 x 480, a grey palette), "BMPONLY.PCX" as a bitmap
    // without a palette; nothing else does.
    static int32_t PictureLoader(ResRequest* r)
    {
        SystemServices* s = TestServices_Current()->get();
        const bool bitmap = r->type == FourCC_Code("PBMP");
        if (r->op == RES_OP_FREE)
        {
            auto handle = reinterpret_cast<MHANDLE>(r->handle);
            if (bitmap)
                s->HandleFree(
                    static_cast<MHANDLE>(static_cast<GraphBitmap*>(s->HandleLock(handle))->pixels));
            s->HandleFree(handle);
            return 1;
        }
        if (r->op != RES_OP_LOAD) return 0;
        const bool known = strcmp(r->name, "TEST.PCX") == 0 || strcmp(r->name, "ALT.PCX") == 0 ||
                           (bitmap && strcmp(r->name, "BMPONLY.PCX") == 0);
        if (!known) return 4;
        MHANDLE handle;
        if (bitmap)
        {
            MHANDLE pixels = s->HandleAlloc(640 * 480);
            memset(s->HandleLock(pixels), 7, 640 * 480);
            s->HandleUnlock(pixels);
            handle = s->HandleAlloc(sizeof(GraphBitmap));
            *static_cast<GraphBitmap*>(s->HandleLock(handle)) = GraphBitmap{pixels, 640, 480, 1};
        }
        else
        {
            handle = s->HandleAlloc(256 * 4);
            auto* p = static_cast<uint32_t*>(s->HandleLock(handle));
            for (uint32_t i = 0; i < 256; ++i) p[i] = i * 0x010101u;
        }
        s->HandleUnlock(handle);
        Res_RegisterHandle(r->type, r->name, reinterpret_cast<ResHandle>(handle));
        return 1;
    }

    TestServices ts;
};
