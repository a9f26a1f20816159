// What a dialog reads from files: its picture (a PCX loaded as the bitmap and palette
// resources) and the message texts its controls show. The input is a 4-byte length, that many
// bytes of PCX file and then message-table lines; the picture is opened as a dialog's and as a
// single picture and drawn, and a dialog with every control type shows the texts (numbers 1 to
// 9 of the table) and is driven by keys built from the input.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "tools/mkdemo/demo_formats.h"
#include "util/src/graph.h"
#include "util/src/kbd.h"
#include "util/src/list.h"
#include "util/src/memory.h"
#include "util/src/pcx.h"
#include "util/src/res.h"
#include "util/src/text.h"
#include "win/src/content/texture.h"
#include "win/src/frontend/iface.h"
#include "win/src/frontend/ifdialog.h"
#include "win/src/frontend/info.h"

namespace
{
// Builds the layout that the target takes apart again: the picture's length, low byte first, then
// the picture, then the table text up to the end of the input.
FuzzBytes dialog_Input(const FuzzBytes& pcx, const std::string& table)
{
    FuzzBytes out;
    Fuzz_PutU32(out, uint32_t(pcx.size()));
    out.insert(out.end(), pcx.begin(), pcx.end());
    Fuzz_PutText(out, table);
    return out;
}

// The pixel values step by 7 and wrap at 256, so pixel 36 is 252 and pixel 37 is 3. Neighbouring
// pixels always differ, which leaves no runs of equal bytes in the picture.
FuzzBytes dialog_Pcx(int w, int h)
{
    demofmt::Picture p;
    p.width = w;
    p.height = h;
    for (int i = 0; i < w * h; ++i) p.pixels.push_back(uint8_t(i * 7));
    return demofmt::Pcx(p);
}

intptr_t dialog_Proc(DialogState*, int, intptr_t, intptr_t)
{
    return 0;
}
} // namespace

void FuzzTarget_Seeds(FuzzSeeds& seeds)
{
    // The fifth text holds printf conversions, so a control that used a table text as a format
    // string would show itself here. The & in texts 6 and 7 looks like the references the controls
    // are given below.
    const std::string texts = "1 0: \"Title\"\n2 0: \"List\"\n3 0: \"On\"\n4 0: \"a text\"\n"
                              "5 0: \"%s %d %n\"\n6 0: \"&6\"\n7 0: \"&7 loops\"\n";
    seeds.Add("small", dialog_Input(dialog_Pcx(64, 48), texts));
    seeds.Add("screen", dialog_Input(dialog_Pcx(640, 480), texts));
    seeds.Add("wide",
              dialog_Input(dialog_Pcx(1000, 3), "4 0: \"" + std::string(300, 'w') + "\"\n"));
    FuzzBytes cut = dialog_Pcx(32, 32);
    // A PCX header takes 128 bytes, so 150 keeps the header whole and stops the file 22 bytes
    // after it.
    cut.resize(150);
    seeds.Add("cut", dialog_Input(cut, "9 0: \"" + std::string(250, '~') + "\"\n"));
    seeds.Add("no-picture", dialog_Input({}, texts));
    seeds.Add("empty", std::string());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Runs once per process, at the first input; the modules then stay up for all later inputs.
    // That is why each input has to clear the message table and purge the resources itself.
    static SystemServices* s = []
    {
        SystemServices* t = Fuzz_ServicesWithHeap(8192);
        Fuzz_StartModules(t, {FUZZ_MODULE(Memory), FUZZ_MODULE(FileUtil), FUZZ_MODULE(Res)});
        Res_InstallFileServices(t);
        Fuzz_StartModules(
            t, {FUZZ_MODULE(List), FUZZ_MODULE(Kbd), FUZZ_MODULE(Graph), FUZZ_MODULE(Text)});
        ModuleDesc d{};
        Pcx_SysInitialize(t, &d);
        PCX_SysStartup();
        Texture_BindServices(t);
        Texture_RegisterTypes();
        Info_SysInitialize(t, &d);
        IFace_SysInitialize(t, &d);
        IFace_SysStartup();
        res_FileOpen((Fuzz_ScratchDir() + "/").c_str());
        return t;
    }();
    uint32_t length = 0;
    if (size >= 4) memcpy(&length, data, 4);
    // The stored length is cut to what is really there: with 10 input bytes, a length of 100 gives
    // 6 picture bytes and no table, a length of 2 gives 2 picture bytes and 4 table bytes. An
    // input under 4 bytes has no picture and is read wholly as table text.
    const size_t pcxBytes = size >= 4 ? (length < size - 4 ? length : size - 4) : 0;
    const uint8_t* pcx = data + (size >= 4 ? 4 : 0);
    const uint8_t* rest = pcx + pcxBytes;
    const size_t restBytes = size - size_t(rest - data);
    const char* const name = "FUZZ.PCX";
    Fuzz_WriteFile(name, pcx, pcxBytes);
    const std::string table = Fuzz_WriteFile("LOCAL.MSG", rest, restBytes);
    Info_ClearTable();
    Info_ReadTable(table.c_str());

    std::vector<uint8_t> pixels(640 * 480);
    GraphBitmap screen{pixels.data(), 640, 480, 1};
    const GraphRect clip{0, 0, 640, 480};
    // This first pass loads, draws and frees the picture on its own, before the dialog opens the
    // same name. A picture that is refused gives null and is just skipped.
    if (DialogPicture* p = IFDialog_LoadPicture(name))
    {
        IFDialog_DrawPicture(&screen, &clip, p);
        IFDialog_FreePicture(p);
    }
    static const char* const items[] = {"&2", "~&3", ")~&4", "&5", nullptr};
    // The second column is the item number by which the messages below address a control. The row
    // with type 0 ends the table, and the drawing loop at the end stops on it.
    DialogControl controls[] = {
        {DIALOG_TEXT, 0, 0, 0, 40, 640, 0, 0, 0, 0, nullptr},
        {DIALOG_LIST, 1, 40, 10, 100, 200, 0, 0, 0, 0, nullptr},
        {DIALOG_TOGGLE, 2, 40, 240, 30, 120, 40, 240, 30, 120, nullptr},
        {DIALOG_EDIT_LINE, 3, 80, 240, 20, 100, 0, 0, 0, 0, nullptr},
        {DIALOG_BUTTON, 4, 150, 20, 23, 100, 0, 0, 0, 0, nullptr},
        {DIALOG_EDIT_FIELD, 5, 150, 140, 20, 60, 0, 0, 0, 0, nullptr},
        {DIALOG_SLIDER, 6, 200, 20, 30, 280, 0, 0, 0, 0, nullptr},
        {DIALOG_TEXT_LOG, 7, 250, 20, 100, 300, 0, 0, 0, 0, nullptr},
        {DIALOG_BOX, 8, 250, 340, 50, 50, 0, 0, 0, 0, nullptr},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr},
    };
    DialogState* st = IFDialog_Open(dialog_Proc, controls, name, nullptr);
    // An input whose dialog does not open still has to purge, or a resource loaded under the fixed
    // name could be served to the next input.
    if (!st)
    {
        Res_PurgeAll();
        return 0;
    }
    // The edit controls get the addresses and sizes of these two buffers, so both must live until
    // IFDialog_Close.
    char line[40] = "";
    char field[12] = "";
    IFDialog_SendMessage(st, 0, DialogMsg_SetValue, reinterpret_cast<intptr_t>("&1"), 1);
    IFDialog_SendMessage(st, 1, DialogMsg_SetValue, reinterpret_cast<intptr_t>(items),
                         reinterpret_cast<intptr_t>("&9"));
    IFDialog_SendMessage(st, 2, DialogMsg_SetValue, reinterpret_cast<intptr_t>("&6"), 1);
    IFDialog_SendMessage(st, 3, DialogMsg_SetValue, reinterpret_cast<intptr_t>(line), sizeof(line));
    IFDialog_SendMessage(st, 4, DialogMsg_SetValue, reinterpret_cast<intptr_t>("&7"), 2);
    IFDialog_SendMessage(st, 5, DialogMsg_SetValue, reinterpret_cast<intptr_t>(field),
                         sizeof(field));
    IFDialog_SendMessage(st, 6, DialogMsg_SetValue, IFDialog_Range(-4, 4), 9);
    // The text log takes lines made of the table's texts.
    TextListItem* head = nullptr;
    // Numbers with no text are skipped. Each new line goes in front of the list, so the text with
    // the highest number comes first.
    for (int id = 1; id <= 9; ++id)
    {
        char text[300];
        if (!Info_GetText(id, text, sizeof(text))) continue;
        auto* l = static_cast<TextListItem*>(s->Alloc(sizeof(TextListItem)));
        const size_t n = strlen(text);
        // Two bytes more than the text: one for the leading letter and one for the terminator,
        // which the copy of n + 1 bytes brings along. The letter follows from the number, so text
        // 1 gets G, text 4 gets x and text 5 gets R.
        l->szText = static_cast<char*>(s->Alloc(uint32_t(n + 2)));
        l->szText[0] = "RGBWx"[id % 5];
        memcpy(l->szText + 1, text, n + 1);
        l->next = head;
        head = l;
    }
    IFDialog_SendMessage(st, 7, DialogMsg_SetValue, reinterpret_cast<intptr_t>(head),
                         intptr_t(restBytes & 1));
    // Keys from the input's bytes, each given to every control that takes the focus.
    for (size_t i = 0; i < restBytes && i < 64; ++i)
        for (int id = 1; id <= 6; ++id)
            if (IFDialog_SendMessage(st, id, DialogMsg_TakeFocus, 0, 0))
                IFDialog_GetFocusProc()(IFDialog_GetFocusItem(), DialogMsg_Key, rest[i] & 0x7F,
                                        rest[i] >> 7);
    // Drawing comes after the keys, so each control is drawn in the state the input left it in,
    // such as a scrolled list or an edited line.
    for (DialogControl* c = controls; c->type; ++c)
        IFDialog_ControlProcOf(c->type)(c->item, DialogMsg_Draw,
                                        reinterpret_cast<intptr_t>(&screen), 0);
    IFDialog_Close(st);
    Info_ClearTable();
    Res_PurgeAll(); // the next input's picture is read anew under the same name
    return 0;
}
